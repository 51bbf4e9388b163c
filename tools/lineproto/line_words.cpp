/* line_words: the protocol's text words (see line_words.h). */
#include "line_words.h"

#include <errno.h>

// Converts between a text of arbitrary bytes and one printable word. The encoder escapes byte by
// byte and the decoder reverses it, stopping at the first bad escape; both treat a lone dash as
// the empty text.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string line_encode_text(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    if (text.empty())
        return "-";
    std::string out;
    for (unsigned char c : text) {
        if (c <= ' ' || c == '%' || c >= 0x7F) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out == "-" ? "%2D" : out;
}

int line_decode_text(const std::string &word, std::string &text)
{
    text.clear();
    if (word == "-")
        return 0;
    for (size_t i = 0; i < word.size(); i++) {
        if (word[i] != '%') {
            text += word[i];
            continue;
        }
        // Both digits must lie inside the word: for "%4" the size is 2, so 0 + 2 < 2 fails, hi and
        // lo become -1 and nothing past the end is read.
        int hi = i + 2 < word.size() ? hex_value(word[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(word[i + 2]) : -1;
        if (lo < 0) {
            errno = EINVAL;
            return -1;
        }
        text += (char)(hi * 16 + lo);
        i += 2;
    }
    return 0;
}
