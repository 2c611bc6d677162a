/*
 * esx50_wrap.cpp - the converters into and out of the fixed buffers of the
 * IMA records and the tree's 256-byte texts.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "ima/ima_plugin.h"
#include "tree/hm_log.h"

static_assert(sizeof(IMA_WCHAR) == sizeof(u32), "the host's wide characters are 4 bytes");

static IMA_STATUS conversion_failed(const char *function, unsigned line)
{
    printf("%s:%u: imaStatus:0x%x\n", function, line, (unsigned)IMA_ERROR_UNEXPECTED_OS_ERROR);
    return IMA_ERROR_UNEXPECTED_OS_ERROR;
}

/* The text as a wide string of at most length - 1 characters, the rest of
 * the buffer 0; the buffer stays unchanged on failure. */
IMA_STATUS Sample_Iscsi_ToWide(IMA_WCHAR *out, const char *text, size_t length)
{
    i32 count = Iscsi_CodeSet_LengthInCodePoints(text);
    u32 *wide = nullptr;
    if (count < 0 || (size_t)count >= length || Iscsi_CodeSet_UTF8ToUTF32(text, &wide) == 0 || wide == nullptr)
        return conversion_failed(__func__, __LINE__);
    size_t i = 0;
    for (; i < length && wide[i] != 0; i++)
        out[i] = (IMA_WCHAR)wide[i];
    for (; i < length; i++)
        out[i] = 0;
    orsa_dfree(wide);
    return IMA_STATUS_SUCCESS;
}

/* The wide string as UTF-8, ended by 0 and zero-filled: a form that does not
 * fit with its terminator fails, so no cut or unterminated name reaches the
 * tree. */
IMA_STATUS Sample_Iscsi_ToUtf8(char *out, const IMA_WCHAR *wide, size_t length)
{
    char *text = nullptr;
    if (Iscsi_CodeSet_UTF32ToUTF8((const u32 *)wide, &text) == 0 || text == nullptr)
        return conversion_failed(__func__, __LINE__);
    size_t n = strlen(text);
    if (n + 1 > length) {
        orsa_dfree(text);
        return conversion_failed(__func__, __LINE__);
    }
    memcpy(out, text, n);
    memset(out + n, 0, length - n);
    orsa_dfree(text);
    return IMA_STATUS_SUCCESS;
}

/* Code points of the wide string's UTF-8 form; -1 when it has none. */
i32 Sample_Iscsi_WideLength(const IMA_WCHAR *wide)
{
    char *text = nullptr;
    if (Iscsi_CodeSet_UTF32ToUTF8((const u32 *)wide, &text) == 0 || text == nullptr)
        return -1;
    i32 count = Iscsi_CodeSet_LengthInCodePoints(text);
    orsa_dfree(text);
    return count;
}

namespace {

/* At most 4 bytes a character, held to what a size_t counts. */
size_t utf8_bytes_of(size_t n)
{
    return n > SIZE_MAX / 4 ? SIZE_MAX : 4 * n;
}

} // namespace

/* strncmp of the two UTF-8 forms over at most 4n bytes. A string without a
 * UTF-8 form equals nothing: it compares below one that has one, and of two
 * without, the first is taken as the smaller. */
int Sample_Iscsi_WideCmp(const IMA_WCHAR *a, const IMA_WCHAR *b, size_t n)
{
    char *ta = nullptr, *tb = nullptr;
    bool ok_a = Iscsi_CodeSet_UTF32ToUTF8((const u32 *)a, &ta) != 0 && ta != nullptr;
    bool ok_b = Iscsi_CodeSet_UTF32ToUTF8((const u32 *)b, &tb) != 0 && tb != nullptr;
    int result = !ok_a ? -1 : !ok_b ? 1 : strncmp(ta, tb, utf8_bytes_of(n));
    orsa_dfree(ta);
    orsa_dfree(tb);
    return result;
}

/* 0 when the wide string's UTF-8 form equals the text over at most 4n bytes,
 * IMA_ERROR_INVALID_PARAMETER when it differs. */
IMA_STATUS Sample_Iscsi_WideAndUtf8Cmp(const IMA_WCHAR *wide, const char *text, size_t n)
{
    char *mine = nullptr;
    if (Iscsi_CodeSet_UTF32ToUTF8((const u32 *)wide, &mine) == 0 || mine == nullptr)
        return conversion_failed(__func__, __LINE__);
    int differs = strncmp(mine, text, utf8_bytes_of(n));
    orsa_dfree(mine);
    return differs == 0 ? IMA_STATUS_SUCCESS : IMA_ERROR_INVALID_PARAMETER;
}

/* The process locale's multibyte text as at most length - 1 wide
 * characters, ended by 0. */
IMA_STATUS Iscsi_Mbsnrtowcs(IMA_WCHAR *out, const char *text, size_t source_length, size_t length)
{
    if (out == nullptr || text == nullptr || length == 0) {
        printf("Converting name to wide string failed.\n");
        return IMA_ERROR_UNEXPECTED_OS_ERROR;
    }
    mbstate_t state;
    memset(&state, 0, sizeof state);
    /* No further than the text's end: the source length may be its buffer's. */
    size_t text_length = strnlen(text, source_length);
    const char *from = text;
    size_t n =
        mbsnrtowcs(out, &from, text_length < source_length ? text_length + 1 : source_length, length - 1, &state);
    if (n == (size_t)-1) {
        printf("Converting name to wide string failed.\n");
        return IMA_ERROR_UNEXPECTED_OS_ERROR;
    }
    out[n] = 0;
    return IMA_STATUS_SUCCESS;
}

/* The reverse: at most length - 1 bytes, ended by 0. */
IMA_STATUS Iscsi_Wcsnrtombs(char *out, const IMA_WCHAR *wide, size_t source_length, size_t length)
{
    if (out == nullptr || wide == nullptr || length == 0) {
        printf("Converting name from wide string failed.\n");
        return IMA_ERROR_UNEXPECTED_OS_ERROR;
    }
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t wide_length = wcsnlen(wide, source_length);
    const wchar_t *from = wide;
    size_t n =
        wcsnrtombs(out, &from, wide_length < source_length ? wide_length + 1 : source_length, length - 1, &state);
    if (n == (size_t)-1) {
        printf("Converting name from wide string failed.\n");
        return IMA_ERROR_UNEXPECTED_OS_ERROR;
    }
    out[n] = 0;
    return IMA_STATUS_SUCCESS;
}
