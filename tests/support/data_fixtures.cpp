/*
 * data_fixtures.cpp -- the cut-scene file reader and folder listing used by
 * the data directory's tests.
 */
#include "data_fixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

/* Bytes from the stream's position to its end. */
int64_t data_bytes_left(ALLEGRO_FILE *file, int64_t size)
{
    // The reader uses this both to reject a text length before allocating for it and to find
    // surplus bytes at the end.
    return size - al_ftell(file);
}

// Takes the offset from the open file, so it must run before al_fclose; a null file reports byte
// 0. The result is false in each case, which lets a caller return it directly, and a null error
// drops the message.
bool data_fail(std::string *error, const std::string &what, ALLEGRO_FILE *file)
{
    if (error)
        *error = what + " (at byte " + std::to_string(file ? al_ftell(file) : 0) + ")";
    return false;
}

} // namespace

bool data_read_cinema(const std::string &path, DATA_CINEMA *out, std::string *error)
{
    // The record is emptied first, so *out can be reused for several files, but it must be a
    // properly constructed DATA_CINEMA.
    data_free_cinema(out);
    ALLEGRO_FILE *file = al_fopen(path.c_str(), "rb");
    if (!file)
        return data_fail(error, "cannot open " + path, nullptr);
    int64_t size = al_fsize(file);
    bool ok = false;
    char header[16];
    // The loop body runs once; each break leads to the single al_fclose below with ok still false.
    do {
        // All 16 header bytes are consumed but only the first five are compared, so the other 11
        // may hold anything.
        if (al_fread(file, header, sizeof header) != sizeof header || std::memcmp(header, "CINMA", 5) != 0) {
            data_fail(error, "no \"CINMA\" header", file);
            break;
        }
        int animations = al_fread16le(file);
        bool animations_ok = true;
        for (int i = 0; i < animations; i++) {
            KAF_ANIMATION *animation = kaf_load_animation_f(file, path.c_str());
            // Stored before the check, so that an animation which did load is still owned by *out,
            // and released by data_free_cinema, when the end of the file was hit.
            out->animation.push_back(animation);
            if (!animation || al_feof(file)) {
                data_fail(error, "animation " + std::to_string(i) + " does not load", file);
                animations_ok = false;
                break;
            }
        }
        if (!animations_ok)
            break;
        int frames = al_fread16le(file);
        // al_feof turns true only after a read has tried to pass the end, so it is asked after the
        // count is read, not before.
        bool frames_ok = !al_feof(file);
        if (!frames_ok)
            data_fail(error, "the frame count is missing", file);
        for (int f = 0; frames_ok && f < frames; f++) {
            DATA_CINEMA_FRAME frame;
            int entities = al_fread16le(file);
            for (int e = 0; frames_ok && e < entities; e++) {
                DATA_CINEMA_ENTITY entity;
                entity.type = al_fgetc(file);
                entity.index = al_fread16le(file);
                entity.x = kaf_fread_float(file);
                entity.y = kaf_fread_float(file);
                entity.z = kaf_fread_float(file);
                entity.spare_1 = kaf_fread_float(file);
                entity.spare_2 = kaf_fread_float(file);
                int length = al_fread16le(file);
                // Checked before the resize, so a damaged length cannot ask for text the file does
                // not hold. With size 1000 and position 990, a length of 12 exceeds the 10 bytes
                // left and fails, while 10 passes.
                if (al_feof(file) || length > data_bytes_left(file, size)) {
                    data_fail(error, "frame " + std::to_string(f) + " entity " + std::to_string(e) + " is cut short",
                              file);
                    frames_ok = false;
                    break;
                }
                // A length of zero or below leaves the text empty and reads nothing more.
                if (length > 0) {
                    entity.text.resize(static_cast<size_t>(length));
                    al_fread(file, entity.text.data(), entity.text.size());
                }
                frame.entity.push_back(entity);
            }
            if (!frames_ok)
                break;
            frame.spare = al_fread16le(file);
            if (al_feof(file)) {
                data_fail(error, "frame " + std::to_string(f) + " is cut short", file);
                frames_ok = false;
                break;
            }
            // Reached only by a complete frame; one that is cut short is dropped, while the frames
            // before it stay in *out.
            out->frame.push_back(frame);
        }
        if (!frames_ok)
            break;
        // Bytes beyond the last frame mean that the counts and the contents disagree, so the file
        // is refused even though everything in it was read.
        if (data_bytes_left(file, size) != 0) {
            data_fail(error, std::to_string(data_bytes_left(file, size)) + " bytes left after the last frame", file);
            break;
        }
        ok = true;
    } while (false);
    al_fclose(file);
    return ok;
}

void data_free_cinema(DATA_CINEMA *cinema)
{
    if (!cinema)
        return;
    for (KAF_ANIMATION *animation : cinema->animation)
        kaf_destroy_animation(animation);
    // Clearing drops the destroyed pointers, so a second call finds nothing to destroy.
    cinema->animation.clear();
    cinema->frame.clear();
}

std::vector<std::string> data_list_files(const std::string &dir)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code code;
    // The error_code forms are used so that an unreadable folder ends the walk instead of
    // throwing. The files found up to then are returned, which is an empty list when dir itself
    // cannot be opened. Linked folders are not entered, as the iterator does not follow them by
    // default.
    for (fs::recursive_directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        if (it->is_symlink() || it->is_regular_file())
            files.push_back(fs::relative(it->path(), dir).string());
    }
    // Directory order is unspecified, so two equal folders compare equal only after sorting.
    std::sort(files.begin(), files.end());
    return files;
}
