/* Base64 filters in both directions, through whole buffers and through filter streams,
 * with the default and a custom alphabet; the strict decoder's refusals; and the
 * "data" family whose text forms run through them. */
#include "typed_test.h"

#include <errno.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "filter.h"
#include "stream.h"
#include "structs_type_data.h"

namespace {

/* The whole input through a new filter; "! errno N" on failure. */
std::string transform(struct filter *f, const std::string &input)
{
    // The result is built from the returned count, so decoded zero bytes survive; the terminator
    // checked below lies beyond that count. On failure errno is read after filter_destroy, so the
    // number reported depends on destroying the filter leaving errno alone.
    unsigned char *out;
    int n = filter_transform(f, input.data(), (int)input.size(), 1, &out, "test_out");
    filter_destroy(&f);
    if (n == -1)
        return "! errno " + std::to_string(errno);
    std::string r((char *)out, (size_t)n);
    EXPECT_EQ(out[n], '\0');
    typed_mem_free("test_out", out);
    return r;
}

std::string encode(const std::string &in, const char *alphabet = NULL)
{
    return transform(base64_encoder_create(alphabet), in);
}

std::string decode(const std::string &in, int strict, const char *alphabet = NULL)
{
    return transform(base64_decoder_create(alphabet, strict), in);
}

using Base64Test = TypedTest;

TEST_F(Base64Test, StandardVectorsBothWays)
{
    // The lengths 0 to 6 cover each remainder of a division by 3 twice or more: one byte left over
    // gives two digits and two pads, two bytes give three digits and one pad.
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_EQ(encode(v[0]), v[1]);
        EXPECT_EQ(decode(v[1], 1), v[0]);
        EXPECT_EQ(decode(v[1], 0), v[0]);
    }
    EXPECT_EQ(decode("Zg", 1), "f") << "two digits without pads: one byte";
    EXPECT_EQ(decode("Zm8", 1), "fo");
    // 3000 bytes become 4000 digits, so both directions cross the piece size. As 7 is odd, i * 7
    // runs through all 256 byte values, zero included.
    std::string all;
    for (int i = 0; i < 3000; i++)
        all += (char)(i * 7);
    EXPECT_EQ(decode(encode(all), 1), all) << "longer than one piece of 1024";
}

TEST_F(Base64Test, StrictAndLenientDecoders)
{
    struct filter *f = base64_decoder_create(NULL, 1);
    // A strict write that meets a bad character reports the characters taken before it, here "Zm",
    // and sets errno already; a write that begins with the bad character takes nothing and returns
    // -1.
    EXPECT_EQ(filter_write(f, "Zm*9v", 5), 2) << "stops at the asterisk";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(filter_write(f, "*9v", 3), -1);
    filter_destroy(&f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(decode("Zm*9v", 0), "foo");
    EXPECT_EQ(decode("Zm 9\nv", 0), "foo") << "whitespace skipped when lenient";
    EXPECT_EQ(decode("Zm 9v", 1), "! errno 22") << "and refused when strict";
    /* A lone leftover digit holds no byte, and nothing may follow a pad. */
    EXPECT_EQ(decode("Zm9vY", 1), "! errno 22");
    EXPECT_EQ(decode("Zg==Zg==", 1), "! errno 22");
    EXPECT_EQ(decode("Zg=Zg", 1), "! errno 22");
    // "Y" is digit 24, binary 011000; filled up with two zero bits it becomes 01100000, which is
    // 0x60, the backquote.
    EXPECT_EQ(decode("Zm9vY", 0), "foo`") << "a lenient decoder makes a byte of it";
}

TEST_F(Base64Test, CustomAlphabetAndItsChecks)
{
    // An alphabet is 65 characters: the 64 digits in order of value, then the pad, here a full
    // stop.
    const char url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
    // The 16 bits of fb ff split into 62, 63 and a last 1111 filled up to 60, which are "-", "_"
    // and "8"; one pad completes the group.
    EXPECT_EQ(encode("\xfb\xff", url), "-_8.");
    EXPECT_EQ(decode("-_8.", 1, url), "\xfb\xff");
    EXPECT_EQ(decode("+/8=", 1, url), "! errno 22") << "the standard digits are not in it";
    // Two ways to be invalid: short64 has the digits but no pad, and repeated has the right length
    // but "A" twice, as it replaces the "K" at index 10. The checker and both creators must refuse
    // each.
    const std::string short64(url, 64);
    std::string repeated(url);
    repeated[10] = 'A';
    for (const std::string &bad : {short64, repeated}) {
        errno = 0;
        EXPECT_EQ(base64_check_alphabet(bad.c_str()), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(base64_encoder_create(bad.c_str()), nullptr);
        EXPECT_EQ(base64_decoder_create(bad.c_str(), 0), nullptr);
    }
    EXPECT_EQ(base64_check_alphabet(base64_rfc4648_alphabet), 0);
}

TEST_F(Base64Test, FilterOperations)
{
    struct filter *e = base64_encoder_create(NULL);
    // With 1 the count is input and the result is output; with 0 it is the reverse. Three bytes
    // make four digits, and the decoder below gives the mirrored numbers.
    EXPECT_EQ(filter_convert(e, 3, 1), 4);
    EXPECT_EQ(filter_convert(e, 4, 0), 3);
    // Two bytes do not fill a group of three, so the encoder holds them back until filter_end pads
    // the group. The four digits are then read in two parts, and a write after the end fails with
    // EPIPE.
    EXPECT_EQ(filter_write(e, "ab", 2), 2);
    char out[16];
    EXPECT_EQ(filter_read(e, out, sizeof(out)), 0) << "nothing complete yet";
    EXPECT_EQ(filter_end(e), 0);
    EXPECT_EQ(filter_read(e, out, 2), 2);
    EXPECT_EQ(filter_read(e, out + 2, sizeof(out)), 2);
    EXPECT_EQ(std::string(out, 4), "YWI=");
    EXPECT_EQ(filter_write(e, "c", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    filter_destroy(&e);
    struct filter *d = base64_decoder_create(NULL, 0);
    EXPECT_EQ(filter_convert(d, 4, 1), 3);
    EXPECT_EQ(filter_convert(d, 3, 0), 4);
    filter_end(d);
    EXPECT_EQ(filter_write(d, "QQ", 2), -1);
    EXPECT_EQ(errno, EPIPE);
    filter_destroy(&d);
    filter_destroy(&d); /* a null filter does nothing */
}

/* ---- filter streams ---- */

struct Sink {
    // data collects what sink_write receives; sink_read hands out source from pos onwards.
    std::string data;
    std::string source;
    size_t pos = 0;
    bool fail_writes = false;
    int fail_read_after = -1; /* reads that succeed before a read error */
};

int sink_write(void *cookie, const char *buf, int n)
{
    Sink *s = (Sink *)cookie;
    if (s->fail_writes)
        return -1;
    s->data.append(buf, n);
    return n;
}

int sink_read(void *cookie, char *buf, int n)
{
    Sink *s = (Sink *)cookie;
    // A count of 0 means the next read fails, and -1 leaves reads unlimited.
    if (s->fail_read_after == 0) {
        errno = EIO;
        return -1;
    }
    if (s->fail_read_after > 0)
        s->fail_read_after--;
    // Once source is used up this is 0, which stdio takes as end of file.
    int take = (int)std::min((size_t)n, s->source.size() - s->pos);
    // Tested after the decrement, so the last read allowed is also cut to 4 bytes. Starting from
    // 2, two reads give up to 4 bytes each and the third fails.
    if (s->fail_read_after >= 0)
        take = std::min(take, 4);
    memcpy(buf, s->source.data() + s->pos, (size_t)take);
    s->pos += (size_t)take;
    return take;
}

TEST_F(Base64Test, WriteStreamEncodesIntoItsFile)
{
    Sink sink;
    FILE *under = funopen(&sink, NULL, sink_write, NULL, NULL);
    FILE *fp = filter_stream_open(base64_encoder_create(NULL), FILTER_KEEP_STREAM, under, "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(stream_fputs("foo", fp), 0);
    EXPECT_EQ(stream_fprintf(fp, "%s", "ba"), 2);
    // The close has to come before the comparison: "fooba" leaves "ba" as an unfinished group, and
    // its "YmE=" appears when the encoder is ended.
    EXPECT_EQ(stream_fclose(fp), 0);
    EXPECT_EQ(stream_fflush(under), 0) << "kept open";
    EXPECT_EQ(sink.data, "Zm9vYmE=");
    stream_fclose(under);
}

TEST_F(Base64Test, ReadStreamDecodesFromItsFile)
{
    Sink sink;
    // The line break inside the digits is why this test needs the lenient decoder.
    sink.source = "Zm9v\nYmFy";
    FILE *under = funopen(&sink, sink_read, NULL, NULL, NULL);
    struct filter *dec = base64_decoder_create(NULL, 0);
    FILE *fp = filter_stream_open(dec, FILTER_KEEP_FILTER, under, "r");
    char buf[16];
    EXPECT_EQ(stream_fread(buf, 1, sizeof(buf), fp), 6u);
    EXPECT_EQ(std::string(buf, 6), "foobar");
    EXPECT_TRUE(stream_feof(fp));
    EXPECT_EQ(stream_fclose(fp), 0) << "closes the underlying FILE as well";
    EXPECT_EQ(stream_cookie(under), nullptr);
    filter_destroy(&dec); /* kept alive by the flag */

    dec = base64_decoder_create(NULL, 0);
    // A refused open does not take over the filter, even with flags 0, so the test still destroys
    // it.
    EXPECT_EQ(filter_stream_open(dec, 0, stdin, "a"), nullptr) << "mode";
    EXPECT_EQ(errno, EINVAL);
    filter_destroy(&dec);
}

TEST_F(Base64Test, ReadStreamKeepsWhatItReadBeforeAnError)
{
    Sink sink;
    sink.source = "Zm9vYmFyZm9v";
    sink.fail_read_after = 2; /* two reads of 4 digits, then an error */
    FILE *under = funopen(&sink, sink_read, NULL, NULL, NULL);
    FILE *fp = filter_stream_open(base64_decoder_create(NULL, 1), 0, under, "r");
    char buf[16];
    // All 12 digits would give the 9 bytes asked for. The error comes after 8 of them, and the 6
    // bytes decoded so far must be returned as a short count.
    EXPECT_EQ(stream_fread(buf, 1, 9, fp), 6u);
    EXPECT_EQ(std::string(buf, 6), "foobar");
    stream_fclose(fp);
}

/* What a strict read stream gives for a text: the bytes read in reads of the given
 * sizes (cycled), then "|eof" or "|error". */
std::string read_strict(const std::string &text, const std::vector<size_t> &sizes = {64})
{
    Sink sink;
    sink.source = text;
    FILE *under = funopen(&sink, sink_read, NULL, NULL, NULL);
    FILE *fp = filter_stream_open(base64_decoder_create(NULL, 1), 0, under, "r");
    if (fp == NULL)
        return "<open failed>";
    std::string got;
    char buf[64];
    for (size_t i = 0;; i++) {
        size_t want = sizes[i % sizes.size()];
        size_t n = stream_fread(buf, 1, want, fp);
        got.append(buf, n);
        if (n < want)
            break;
    }
    std::string end = stream_ferror(fp) ? "|error" : stream_feof(fp) ? "|eof" : "|neither";
    stream_fclose(fp);
    return got + end;
}

/* Input the decoder refuses ends the stream's data in an error, after the bytes
 * that the groups before it made, and never in a short text that passes for whole. */
TEST_F(Base64Test, ReadStreamEndsInAnErrorAtRefusedInput)
{
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"Zm9vYmFy", "foobar|eof"},
        {"Zm9vYg==", "foob|eof"},
        {"Zm9v!YmFy", "foo|error"},      /* a byte outside the alphabet */
        {"Zm9vYg==Zm9v", "foo|error"},   /* digits after the pad */
        {"Zm9vY", "foo|error"},          /* a lone digit left at the end */
        {"!Zm9v", "|error"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read_strict(c.text), c.want) << c.text;
        EXPECT_EQ(read_strict(c.text, {1}), c.want) << c.text << ", a byte at a time";
    }
}

/* A filter that takes no input at all: a stream over it must not spin or end its
 * data as if the input had been filtered. */
int stalled_read(struct filter *, void *, int) { return 0; }
int stalled_write(struct filter *, const void *, int) { return 0; }
int stalled_end(struct filter *) { return 0; }
int stalled_convert(struct filter *, int num, int) { return num; }
void stalled_destroy(struct filter **fp) { *fp = NULL; }

TEST_F(Base64Test, ReadStreamOverAFilterThatTakesNothingFails)
{
    struct filter stalled = {stalled_read, stalled_write, stalled_end, stalled_convert, stalled_destroy, NULL};
    Sink sink;
    sink.source = "abc";
    FILE *under = funopen(&sink, sink_read, NULL, NULL, NULL);
    FILE *fp = filter_stream_open(&stalled, 0, under, "r");
    ASSERT_NE(fp, nullptr);
    char buf[8];
    errno = 0;
    EXPECT_EQ(stream_fread(buf, 1, sizeof(buf), fp), 0u);
    EXPECT_TRUE(stream_ferror(fp));
    EXPECT_EQ(errno, EIO);
    stream_fclose(fp);
}

/* The strict decoder as a plain loop: the bytes of the groups completed before the
 * first refused character (one outside the alphabet, a digit after a pad, or a lone
 * digit at the end), and whether the text was accepted whole. */
std::pair<std::string, bool> reference_decode(const std::string &text)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned group[4];
    int n = 0;
    bool padded = false;
    for (char ch : text) {
        if (ch == '=') {
            padded = true;
            continue;
        }
        size_t v = digits.find(ch);
        if (v == std::string::npos || padded)
            return {out, false};
        group[n++] = (unsigned)v;
        if (n == 4) {
            out += (char)(group[0] << 2 | group[1] >> 4);
            out += (char)(group[1] << 4 | group[2] >> 2);
            out += (char)(group[2] << 6 | group[3]);
            n = 0;
        }
    }
    if (n == 1)
        return {out, false};
    if (n >= 2)
        out += (char)(group[0] << 2 | group[1] >> 4);
    if (n == 3)
        out += (char)(group[1] << 4 | group[2] >> 2);
    return {out, true};
}

TEST_F(Base64Test, ReadStreamAgreesWithAReferenceDecoder)
{
    std::mt19937 rng(18);
    const std::string noise = "!*= \n-_.Z";
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::string bytes;
        for (int i = (int)(rng() % 200); i > 0; i--)
            bytes += (char)(rng() & 0xFF);
        std::string text = encode(bytes);
        /* Most inputs are spoilt somewhere: a character inserted or removed, the pads
         * cut, or more text behind them. */
        switch (rng() % 5) {
        case 0: break;
        case 1: text.insert(rng() % (text.size() + 1), 1, noise[rng() % noise.size()]); break;
        case 2: if (!text.empty()) text.erase(rng() % text.size(), 1); break;
        case 3: while (!text.empty() && text.back() == '=') text.pop_back(); break;
        case 4: text += encode(bytes.substr(0, rng() % 7)); break;
        }
        std::pair<std::string, bool> want = reference_decode(text);
        (want.second ? accepted : refused)++;
        const std::vector<size_t> sizes = {1 + rng() % 64, 1 + rng() % 5, 1 + rng() % 64};
        std::string got = read_strict(text, sizes);
        ASSERT_EQ(got, want.first + (want.second ? "|eof" : "|error")) << "input " << text;
        ASSERT_EQ(decode(text, 1), want.second ? want.first : "! errno 22") << "input " << text;
    }
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

/* Output lost at close must show in fclose's result. */
TEST_F(Base64Test, CloseReportsLostOutput)
{
    Sink sink;
    sink.fail_writes = true;
    FILE *under = funopen(&sink, NULL, sink_write, NULL, NULL);
    FILE *fp = filter_stream_open(base64_encoder_create(NULL), 0, under, "w");
    // The result is not checked here, since buffering can hide the failed write until the stream
    // is closed.
    stream_fputs("foobar", fp);
    EXPECT_EQ(stream_fclose(fp), EOF);

    Sink ok;
    under = funopen(&ok, NULL, sink_write, NULL, NULL);
    // Here the sink works and the filter is what fails: "Zm9v" still arrives as "foo", and the
    // leftover digit turns the close into EOF.
    struct filter *strict = base64_decoder_create(NULL, 1);
    fp = filter_stream_open(strict, 0, under, "w");
    stream_fputs("Zm9vY", fp); /* a lone digit that ending the filter refuses */
    EXPECT_EQ(stream_fclose(fp), EOF);
    EXPECT_EQ(ok.data, "foo");
}

TEST_F(Base64Test, FailuresFreeEverything)
{
    // Makes the nth allocation fail in turn. Where creating the encoder needs fewer than nth
    // allocations it succeeds, and the same filter then goes through two failing transforms.
    for (unsigned nth = 1; nth <= 4; nth++) {
        typed_mem_seam_fail_nth(nth);
        struct filter *f = base64_encoder_create(NULL);
        typed_mem_seam_fail_nth(0);
        if (f == NULL) {
            EXPECT_EQ(errno, ENOMEM);
            continue;
        }
        typed_mem_seam_fail_nth(1);
        // Starts as a non-null marker, so the check for null shows that a failed transform clears
        // the caller's pointer.
        unsigned char *out = (unsigned char *)"untouched";
        EXPECT_EQ(filter_transform(f, "abc", 3, 1, &out, "test_out"), -1);
        EXPECT_EQ(out, nullptr);
        typed_mem_seam_fail_nth(2); /* the output buffer's growth */
        EXPECT_EQ(filter_transform(f, "abc", 3, 1, &out, "test_out"), -1);
        EXPECT_EQ(out, nullptr);
        typed_mem_seam_fail_nth(0);
        filter_destroy(&f);
    }
}

/* ---- the "data" family ---- */

struct DataCase {
    const struct structs_type *type;
    const char *text;
    // In the form data_parse returns: the length, a colon and the text made from the parsed bytes,
    // or "! " and the error message.
    const char *result;
};

std::string data_parse(const struct structs_type *type, const char *text)
{
    struct structs_data d = {0, NULL};
    char ebuf[64] = "";
    if (type->binify(type, text, &d, ebuf, sizeof(ebuf)) == -1)
        return std::string("! ") + ebuf;
    char *shown = type->ascify(type, "test_text", &d);
    std::string r = std::to_string(d.length) + ":" + (shown != NULL ? shown : "<ascify failed>");
    typed_mem_free("test_text", shown);
    type->uninit(type, &d);
    return r;
}

TEST_F(Base64Test, DataTextForms)
{
    // Hex input may hold spaces and capitals but comes back as plain lower case. The "data" type
    // refuses a lone leftover digit, as the strict decoder does.
    const DataCase cases[] = {
        {&structs_type_hexdata, "de ad BE ef", "4:deadbeef"},
        {&structs_type_hexdata, "dea", "! odd length hex sequence"},
        {&structs_type_hexdata, "dx", "! non-hex character seen"},
        {&structs_type_hexdata, "", "0:"},
        {&structs_type_data, "Zm9vYmE=", "5:Zm9vYmE="},
        {&structs_type_data, "", "0:"},
        {&structs_type_data, "Zm9v!", "! invalid encoded binary data"},
        {&structs_type_data, "Zm9vY", "! invalid encoded binary data"},
    };
    for (const DataCase &c : cases)
        EXPECT_EQ(data_parse(c.type, c.text), c.result) << c.text;
}

TEST_F(Base64Test, DataBinaryFormAndCopies)
{
    unsigned char bytes[2] = {0xab, 0xcd};
    struct structs_data d = {2, bytes};
    struct structs_encoding code;
    ASSERT_EQ(structs_get_binary(&structs_type_hexdata, NULL, &d, "test_code", &code), 0);
    // A length of four bytes, high byte first, followed by the two data bytes.
    ASSERT_EQ(code.length, 6u);
    EXPECT_EQ(memcmp(code.data, "\0\0\0\2\xab\xcd", 6), 0);
    struct structs_data back = {0, NULL};
    char ebuf[64];
    EXPECT_EQ(structs_set_binary(&structs_type_hexdata, NULL, &code, &back, ebuf, sizeof(ebuf)), 6);
    EXPECT_EQ(structs_type_hexdata.equal(&structs_type_hexdata, &d, &back), 1);
    // The header still announces 2 bytes but one is left after it; the length of 3 further down
    // does not even hold the header.
    code.length = 5;
    EXPECT_EQ(structs_set_binary(&structs_type_hexdata, NULL, &code, &back, ebuf, sizeof(ebuf)), -1);
    EXPECT_STREQ(ebuf, "encoded data is corrupted");
    code.length = 3;
    EXPECT_EQ(structs_set_binary(&structs_type_hexdata, NULL, &code, &back, ebuf, sizeof(ebuf)), -1);
    typed_mem_free("test_code", code.data);
    struct structs_data copy;
    // The value read as hexdata can be copied as data because both types use the same record. The
    // copy must have a block of its own, and the comparison also needs back to have kept its bytes
    // through the two refused decodes, as two null pointers would be equal.
    ASSERT_EQ(structs_type_data.copy(&structs_type_data, &back, &copy), 0);
    EXPECT_NE(copy.data, back.data);
    char label[TYPED_MEM_TYPELEN];
    EXPECT_STREQ(typed_mem_type(copy.data, label), "structs_data");
    structs_type_data.uninit(&structs_type_data, &copy);
    EXPECT_EQ(copy.data, nullptr);
    structs_free(&structs_type_hexdata, NULL, &back);
}

} // namespace
