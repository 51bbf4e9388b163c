/* base64: the base64 encoder and decoder filters (see filter.h).
 *
 * An alphabet is 65 distinct characters: the 64 digits in value order, then the pad
 * character; NULL takes the standard one of RFC 4648 with "=". A strict decoder refuses
 * characters outside the alphabet, digits after a pad and a lone leftover digit; a
 * lenient one skips what it does not know. Each filter serialises its operations with
 * its own mutex. Used by the "data" family of typed values and by filter streams. */
#ifndef TYPED_LIB_BASE64_H
#define TYPED_LIB_BASE64_H

#include "filter.h"

extern const char base64_rfc4648_alphabet[];

struct filter *base64_encoder_create(const char *alphabet);
struct filter *base64_decoder_create(const char *alphabet, int strict);
/* 0, or -1 with EINVAL when the alphabet is not 65 distinct characters. */
int base64_check_alphabet(const char *alphabet);

#endif
