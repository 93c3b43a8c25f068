/*
 * screens_fixtures.cpp -- cut-scene file builders, the data directory link
 * and the leaderboard service process for the screens' tests.
 */
#include "support/screens_fixtures.h"

#include "support/anim_fixtures.h"
#include "support/kaf_test.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Builds cut-scene files in memory, links the data directory into the working directory and runs
// the leaderboard service as a child process. cin_test_file puts a whole file together from the
// header, the ready-made animation streams and the entities of each frame. SCREENS_SERVICE::start
// forks the service and reads its standard output through a pipe until the first line tells where
// it listens; stop ends the child and reaps it. Both share pid and output, and the destructor
// calls stop while pid is still positive.
bool screens_link_data(void)
{
    // A second call in the same directory ends here; symlink would fail on the existing name.
    if (access("data/kaf.dat", F_OK) == 0)
        return true;
    return symlink(NARGOL_DATA_DIR, "data") == 0;
}

void cin_test_put_header(std::vector<uint8_t> &out)
{
    const char magic[] = "CINMA";
    // The range ends after five characters, which leaves out the string's closing zero byte; with
    // the 11 zeros below the header comes to 16 bytes.
    out.insert(out.end(), magic, magic + 5);
    out.insert(out.end(), 11, 0);
}

void cin_test_put_entity(std::vector<uint8_t> &out, const CIN_TEST_ENTITY &entity)
{
    out.push_back(static_cast<uint8_t>(entity.type));
    kaf_test_put16(out, static_cast<int16_t>(entity.index));
    // Five floats are written for each entity; the last two have no field in CIN_TEST_ENTITY and
    // are zero.
    for (float v : {entity.x, entity.y, entity.z, 0.0f, 0.0f})
        anim_test_put_float(out, v);
    // Only the stored length can be overridden, not the bytes that follow: "abc" with a
    // text_length of 100 writes 100 and then three bytes.
    int length = entity.text_length == CIN_TEST_OWN_LENGTH ? static_cast<int>(entity.text.size()) : entity.text_length;
    kaf_test_put16(out, static_cast<int16_t>(length));
    out.insert(out.end(), entity.text.begin(), entity.text.end());
}

std::vector<uint8_t> cin_test_file(const std::vector<std::vector<uint8_t>> &animations,
                                   const std::vector<std::vector<CIN_TEST_ENTITY>> &frames)
{
    std::vector<uint8_t> out;
    cin_test_put_header(out);
    kaf_test_put16(out, static_cast<int16_t>(animations.size()));
    for (const auto &a : animations)
        out.insert(out.end(), a.begin(), a.end());
    kaf_test_put16(out, static_cast<int16_t>(frames.size()));
    for (const auto &frame : frames) {
        kaf_test_put16(out, static_cast<int16_t>(frame.size()));
        for (const auto &e : frame)
            cin_test_put_entity(out, e);
        kaf_test_put16(out, 7);
    }
    return out;
}

std::vector<uint8_t> cin_test_animation(void)
{
    std::vector<uint8_t> png =
        kaf_test_png_bytes(4, 4, [](int, int) { return al_map_rgb(255, 0, 0); });
    ANIM_TEST_FRAME frame = {0, 0, 0, 0, 4, 4, 0, 1, 0};
    return anim_test_stream(1, {png}, {frame}, 0);
}

bool SCREENS_SERVICE::start(void)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    std::string directory = std::string(cwd) + "/service.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so directory holds the real name when the
    // database path is built from it.
    if (!mkdtemp(directory.data()))
        return false;
    std::string database = directory + "/lb.sqlite";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(NARGOL_BINARY_DIR "/nargol-leaderboard", "nargol-leaderboard", "--port", "0",
              "--database", database.c_str(), "--insert-rate", "0", static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit leaves without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    // With the parent's write end closed, the death of the child shows up as end of file in the
    // loop below.
    close(pipe_fds[1]);
    output = pipe_fds[0];
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each poll gets only what is left of the 15 s, so output arriving in pieces cannot stretch
    // the total wait.
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p = {output, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[256];
        ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    std::string line = text.substr(0, text.find('\n'));
    const std::string prefix = "listening on ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    base = "http://" + line.substr(prefix.size());
    return true;
}

int SCREENS_SERVICE::stop(void)
{
    // Also keeps kill from being called with -1, which would signal every process the user may
    // signal.
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
    // The read end stays open until the child has gone, since a late write to a closed pipe would
    // raise SIGPIPE in it.
    if (output >= 0)
        close(output);
    output = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SCREENS_SERVICE::~SCREENS_SERVICE()
{
    if (pid > 0)
        stop();
}
