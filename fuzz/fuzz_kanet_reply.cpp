/*
 * fuzz_kanet_reply.cpp -- feeds arbitrary bytes to the leaderboard client's
 * reply parser as a zero-terminated text, then looks up every field name
 * the parser produced, and a few fixed ones, in every entry (and in entries
 * out of range), with a row's run id read as the board reads it, before
 * freeing the record; and reads the same text as an
 * upload's answer under a few statuses.
 */
#include "kanet/kanet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (!text)
        return 0;
    if (size > 0)
        std::memcpy(text, bytes, size);
    text[size] = '\0';

    KANET_DATA *data = kanet_get_data_from_string(text);
    if (data) {
        volatile size_t seen = std::strlen(data->header);
        const char *const fixed[] = {"name", "score", "extra", "state", "run", ""};
        for (int e = -1; e <= data->entries; e++) {
            for (const char *name : fixed) {
                const char *value = kanet_get_data_entry_field(data, e, name);
                if (value)
                    seen = seen + std::strlen(value);
            }
            /* A row's run id is none or one a board can name. */
            const char *run = kanet_get_data_entry_field(data, e, "run");
            int64_t id = run ? kanet_run_value(run) : 0;
            if (id < 0 || id > KANET_MAX_RUN)
                std::abort();
            if (e < 0 || e >= data->entries)
                continue;
            const KANET_DATA_ENTRY *entry = data->entry[e];
            for (int s = 0; s < entry->fields; s++) {
                const KANET_DATA_FIELD *field = entry->field[s];
                if (!field->name)
                    continue;
                const char *value = kanet_get_data_entry_field(data, e, field->name);
                if (!value)
                    std::abort(); /* a stored name must be found again */
                seen = seen + std::strlen(value);
            }
        }
        (void)seen;
    }
    kanet_destroy_data(data);

    /* As an upload's answer: the outcome is one of the three, and the
     * message is a terminated text that fits its field. */
    const long statuses[] = {200, 400, 503};
    for (long status : statuses) {
        KANET_RESULT result;
        int outcome = kanet_upload_outcome(text, status, &result);
        if (outcome != result.outcome || outcome < KANET_DONE || outcome > KANET_UNREACHED ||
            std::memchr(result.message, '\0', sizeof result.message) == nullptr)
            std::abort();
    }

    /* The line reader alone, walked over the whole text. */
    int length = static_cast<int>(size < 1 << 20 ? size : 1 << 20) + 1;
    int position = 0;
    while (char *line = kanet_get_line(text, length, &position))
        std::free(line);

    std::free(text);
    return 0;
}
