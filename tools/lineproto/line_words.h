/* line_words: the text words of the line protocol, both sides (the tools that serve
 * it and the test clients that drive them).
 *
 * A text travels as one blank-free word: %XX for blanks, '%', control and
 * non-ASCII bytes; "-" is the empty text (and a text that is "-" itself is sent as
 * "%2D"). */
#ifndef LINE_WORDS_H
#define LINE_WORDS_H

#include <string>

std::string line_encode_text(const std::string &text);
/* 0 and the text; -1 with errno EINVAL on a bad escape (text then holds what was
 * decoded before it). */
int line_decode_text(const std::string &word, std::string &text);

#endif
