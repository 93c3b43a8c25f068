/*
 * file.cpp -- the float encoding of the data files and single-byte text to
 * UTF-8.
 *
 * A float is stored as one length byte followed by its "%f" text (a point
 * and six decimals, no terminator). Both directions are done without the C
 * locale functions, so a decimal comma in the user's locale can neither
 * change what is written nor how it is read back. The same goes for the
 * number texts of the settings files (kaf_parse_double, kaf_format_fixed).
 */
#include "kaf/kaf.h"

#include <charconv>
#include <cstring>

/* Room for the text of any float: the longest "%f" text is 47 bytes, and
 * the length byte cannot say more than 255. */
#define FILE_FLOAT_TEXT 256

bool kaf_fwrite_float(ALLEGRO_FILE *file, float value)
{
    if (!file)
        return false;
    char text[FILE_FLOAT_TEXT];
    /* Fixed notation with six decimals is what "%f" gives in the C locale. */
    std::to_chars_result r = std::to_chars(text, text + sizeof(text) - 1, static_cast<double>(value),
                                           std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return false;
    size_t length = static_cast<size_t>(r.ptr - text);
    if (length > 255)
        return false;
    if (al_fputc(file, static_cast<int>(length)) == EOF)
        return false;
    return al_fwrite(file, text, length) == length;
}

float kaf_fread_float(ALLEGRO_FILE *file)
{
    if (!file)
        return 0.0f;
    int length = al_fgetc(file);
    if (length == EOF)
        return 0.0f;
    char text[FILE_FLOAT_TEXT];
    /* length is one byte, so it always fits the buffer. */
    size_t wanted = static_cast<size_t>(length);
    if (al_fread(file, text, wanted) != wanted)
        return 0.0f; /* the text was cut short: the value cannot be trusted */
    /* Parse the leading decimal number; text that does not start with one
     * (or whose value is out of range for a float) gives 0. */
    float value = 0.0f;
    std::from_chars_result r = std::from_chars(text, text + wanted, value);
    if (r.ec != std::errc())
        return 0.0f;
    return value;
}

/* The number at the start of text, as strtod reads it in the "C" locale:
 * white space, an optional sign, then what std::from_chars takes. */
template <typename T> static T file_parse_number(const char *text, const char **end)
{
    if (end)
        *end = text;
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (*p == '+' || *p == '-')
        return 0;
    T value = 0;
    std::from_chars_result r = std::from_chars(p, p + strlen(p), value, std::chars_format::general);
    if (r.ec != std::errc())
        return 0;
    if (end)
        *end = r.ptr;
    return negative ? -value : value;
}

double kaf_parse_double(const char *text, const char **end)
{
    return file_parse_number<double>(text, end);
}

float kaf_parse_float(const char *text, const char **end)
{
    return file_parse_number<float>(text, end);
}

bool kaf_format_fixed(char *out, size_t size, double value)
{
    if (!out || size == 0)
        return false;
    std::to_chars_result r = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) {
        out[0] = '\0';
        return false;
    }
    *r.ptr = '\0';
    return true;
}

char *kaf_windows_text_to_utf8(const char *text, char *out, size_t size)
{
    if (!text || !out || size == 0)
        return out;
    size_t used = 0;
    size_t room = size - 1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && used < room; p++) {
        /* The byte is the code point: below 128 one byte, above two. */
        unsigned char bytes[2];
        size_t count;
        if (*p < 0x80) {
            bytes[0] = *p;
            count = 1;
        } else {
            bytes[0] = static_cast<unsigned char>(0xC0 | (*p >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (*p & 0x3F));
            count = 2;
        }
        /* The cut at size - 1 bytes may fall inside a character. */
        for (size_t i = 0; i < count && used < room; i++)
            out[used++] = static_cast<char>(bytes[i]);
    }
    out[used] = '\0';
    return out;
}
