/*
 * test_web_browser.cpp: the boards' web page in a real browser. The real
 * service runs on a loopback port with a few scores whose names try to be
 * markup or run right to left; headless Chromium loads the page as a
 * phone would, keeps screenshots in <build>/web-shots/ for review, and
 * its view of the document (--dump-dom) is checked: the names are text,
 * no script element exists, the title is the page's own.
 */
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kChromium[] = "/usr/bin/chromium";

/* Runs a program, its standard output returned and its standard error
 * dropped; gives up (killing it) after `seconds`. */
std::string RunCapture(const std::vector<std::string> &args, int seconds, int *status)
{
    int out[2];
    *status = -1;
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        close(out[0]);
        close(out[1]);
        setpgid(0, 0); /* the browser's helpers go with it if it is killed */
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pollfd p = {out[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > give_up) {
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, (size_t)n);
    }
    close(out[0]);
    int result = 0;
    waitpid(pid, &result, 0);
    kill(-pid, SIGKILL); /* helpers left behind */
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return text;
}

/* The service as a child process on a database of its own. */
class Service {
public:
    bool Start(const std::string &folder)
    {
        port_ = service_process_start({"--port", "0", "--database", folder + "/scores.sqlite",
                                       "--insert-rate", "0"},
                                      folder + "/service.log", "listening on ", &pid_);
        return port_ > 0;
    }
    ~Service()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

/* One GET; the status line's code, or 0. */
int Get(int port, const std::string &target)
{
    std::string reply = service_process_get(port, target);
    return reply.size() > 12 ? atoi(reply.c_str() + 9) : 0;
}

class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kChromium, X_OK) != 0)
            GTEST_SKIP() << kChromium << " is not installed (Debian: chromium; tools/deps.sh test installs it)";
        char pattern[] = "/tmp/nargol-web.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        shots = std::string(NARGOL_BINARY_DIR) + "/web-shots";
        std::filesystem::create_directories(shots);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    /* Chromium's view of a page, or a screenshot of it into `shot`. */
    std::string Browse(const std::string &url, const std::string &shot, const char *size)
    {
        std::vector<std::string> args = {kChromium, "--headless", "--no-sandbox", "--disable-gpu",
                                         "--user-data-dir=" + folder + "/browser", "--no-first-run",
                                         "--disable-extensions", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync", std::string("--window-size=") + size};
        if (shot.empty())
            args.push_back("--dump-dom");
        else
            args.push_back("--screenshot=" + shot);
        args.push_back(url);
        int status;
        std::string out = RunCapture(args, 90, &status);
        EXPECT_EQ(status, 0) << "chromium " << url;
        return out;
    }
    std::string folder;
    std::string shots;
};

std::string Escape(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST_F(WebBrowser, BoardsReadAsTextOnAPhone)
{
    Service service;
    ASSERT_TRUE(service.Start(folder));
    const std::string script = "<script>document.title='taken'</script>";
    const std::string arabic = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 123";      /* "marhaba 123" */
    const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \"quoted\"";       /* "shalom" */
    const struct { const char *mode; std::string name; unsigned points; } scores[] = {
        {"Story", script, 5000}, {"Story", arabic, 4200}, {"Story", hebrew, 3100}, {"Story", "Ann", 1200},
        {"Eternal", "\"><img src=x onerror=alert(1)>", 800}, {"Story-Easy", "Bea", 50},
    };
    for (const auto &s : scores) {
        std::string target = std::string("/kanet2/leaderboards/insert.php?game=nargol&version=1.1&mode=") + s.mode
            + "&option=0&name=" + Escape(s.name) + "&score=" + std::to_string(s.points * 3 + 17);
        ASSERT_EQ(Get(service.port(), target), 200) << s.name;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port());

    std::string dom = Browse(base + "/", "", "412,915");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << "a name became a script element";
    EXPECT_EQ(dom.find("<img"), std::string::npos) << "a name became an image";
    EXPECT_NE(dom.find("<title>Leaderboards</title>"), std::string::npos) << "the title is the page's own";
    EXPECT_NE(dom.find("&lt;script&gt;document.title='taken'&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dom.find("<bdi>" + arabic + "</bdi>"), std::string::npos);
    EXPECT_NE(dom.find("<bdi>" + hebrew + "</bdi>"), std::string::npos);
    /* Ranked by points, shown as the game shows them. */
    size_t first = dom.find("5000"), second = dom.find("4200"), fourth = dom.find("1200");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && fourth != std::string::npos && first < second
                && second < fourth);
    for (const char *link : {"href=\"/board/Story\"", "href=\"/board/Story-Easy\"", "href=\"/board/Eternal\""})
        EXPECT_NE(dom.find(link), std::string::npos) << link;

    std::string phone = shots + "/boards-phone.png", desk = shots + "/board-story-desktop.png";
    unlink(phone.c_str());
    unlink(desk.c_str());
    Browse(base + "/", phone, "412,915");
    Browse(base + "/board/Story", desk, "1024,768");
    for (const std::string &shot : {phone, desk}) {
        struct stat info;
        EXPECT_TRUE(stat(shot.c_str(), &info) == 0 && info.st_size > 1000) << shot;
    }
}

} // namespace
