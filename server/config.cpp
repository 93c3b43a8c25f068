/*
 * config.cpp: the leaderboard service's settings: defaults, the command
 * line, the "key = value" file and the checks on every value, so that the
 * service only starts with settings it can honour and says clearly what
 * was wrong otherwise.
 */
#include "server/config.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Every value, whether from the command line or from a file, ends up in config_set, which finds
// the setting by name, checks the text and stores it. config_defaults has to fill the record
// first, because config_parse writes only the settings it meets and appends boards at the counts
// already there. config_parse goes through the arguments from left to right and hands a file to
// config_load_file at the point where it is named, so the later of two values wins, while boards
// add up. The first error ends the work and travels back as text in message, with each level
// putting its own context in front; nothing is printed here.
static const char *const config_default_boards[] = {
    "nargol/1.1/Story/0",
    "nargol/1.1/Story-Easy/0",
    "nargol/1.1/Eternal/0",
};

// The defaults in parentheses and the listed boards are plain text, not derived from
// config_defaults, so a changed default has to be changed here as well.
static const char config_usage_text[] =
    "usage: nargol-leaderboard [options]\n"
    "\n"
    "Serves the game's leaderboards over HTTP (GET only):\n"
    "  /kanet2/leaderboards/query.php and /kanet2/leaderboards/insert.php\n"
    "and verified runs (POST /api/runs with the recording; GET /api/runs/N)\n"
    "\n"
    "options (each may also be a line \"key = value\" of a --config file):\n"
    "  --config FILE                  read settings from FILE at this point\n"
    "  --address ADDR                 numeric IPv4/IPv6 address to listen on (127.0.0.1)\n"
    "  --port N                       TCP port, 0 for any free one (8080)\n"
    "  --database PATH                SQLite database file (leaderboard.sqlite), or a\n"
    "                                 PostgreSQL connection string postgresql://...\n"
    "  --board GAME/VERSION/MODE/OPTION\n"
    "                                 a board to accept; repeat for more; replaces the\n"
    "                                 defaults nargol/1.1/Story/0, nargol/1.1/Story-Easy/0,\n"
    "                                 nargol/1.1/Eternal/0\n"
    "  --insert-rate N                inserts per second per client address, 0 = no\n"
    "                                 limit (5)\n"
    "  --insert-burst N               inserts a quiet address may make at once (20)\n"
    "  --threads N                    request threads (one per core, at least 2)\n"
    "  --max-connections N            open connections in total (8192; the descriptor\n"
    "                                 limit is raised to fit at start)\n"
    "  --max-connections-per-address N\n"
    "                                 open connections from one address (16)\n"
    "  --idle-timeout S               close a connection silent for S seconds (5)\n"
    "  --head-deadline-ms MS          close a connection whose request head is not\n"
    "                                 complete within MS of its start (2000)\n"
    "  --request-deadline-ms MS       cut off a request not answered within MS (10000)\n"
    "  --retry-window-ms MS           identical inserts within MS are stored once, 0 =\n"
    "                                 store every one (30000)\n"
    "  --log-pid                      start every log line with \"[PID] \" (for several\n"
    "                                 runs appending to one file)\n"
    "  --stop-with-input              stop as on SIGTERM when standard input ends (run\n"
    "                                 by another program through a pipe)\n"
    "  --test-unsafe-early-ack        TESTS ONLY: acknowledge inserts before they are\n"
    "                                 durable\n"
    "  --verifier PATH                the program that replays uploaded runs\n"
    "                                 (nargol-verify beside this program)\n"
    "  --verifiers N                  replays at once, 0 = verify nothing here (one\n"
    "                                 per core)\n"
    "  --verifier-memory-mb N         address space of one replay, 0 = no limit (1024)\n"
    "  --max-pending N                runs waiting for their verdict before uploads\n"
    "                                 are refused with 503, 0 = no limit (1000)\n"
    "  --verified-only GAME/VERSION/MODE/OPTION\n"
    "                                 that board lists verified scores only unless a\n"
    "                                 request asks for every row; repeat for more\n"
    "\n"
    "operator commands (do one thing to the database, log it and exit):\n"
    "  --reverify GAME/VERSION/MODE/OPTION\n"
    "                                 queue every run of the board for verification\n"
    "                                 again (after a fix to the game's rules)\n"
    "  --hide NAME                    hide every row of NAME from every board\n"
    "  --forget NAME                  delete every row of NAME, with its recordings\n"
    "  --help                         show this text\n"
    "\n"
    "Prints \"listening on ADDR:PORT\" once it accepts connections; logs one line\n"
    "per request to stderr; stops cleanly on SIGTERM or SIGINT.\n"
    "\n"
    "With NARGOL_LEADERBOARD_KEY set in its environment (a private service: one\n"
    "player's own board) every request must carry the header field\n"
    "\"X-Nargol-Key: KEY\"; others are answered 403. The variable is removed from\n"
    "the environment at start.\n";

/* The settings that take no value on the command line ("--log-pid" means
 * "--log-pid true"); in a file they are "true" or "false". */
static const char *const config_switches[] = {"log-pid", "stop-with-input", "test-unsafe-early-ack"};

// Tells config_parse whether an option may stand without a value. A name missing from the list
// would take the next argument as its value.
static bool config_is_switch(const char *key)
{
    for (const char *name : config_switches)
        if (strcmp(key, name) == 0)
            return true;
    return false;
}

const char *config_usage(void)
{
    return config_usage_text;
}

// hardware_concurrency may return 0 when the number of cores is unknown; that, and 256 or more,
// gives 2. The result is never below 2: 1 core gives 2, 8 cores give 8.
static int config_default_threads(void)
{
    unsigned cores = std::thread::hardware_concurrency();
    /* One polling thread per core: queries are answered from memory or a
     * quick indexed read, and inserts wait on their own workers, so more
     * threads than cores only add wake-ups (every one of them is woken for
     * each new connection) and cost CPU per request. */
    int threads = cores > 0 && cores < 256 ? (int)cores : 2;
    return threads < 2 ? 2 : threads;
}

void config_defaults(SERVER_CONFIG *config)
{
    // Zeroing sets both board counts to 0, boards_given to false, the three switches to off, and
    // the verifier path and operator command to empty. The loop below relies on the zero count as
    // its first index.
    memset(config, 0, sizeof(*config));
    snprintf(config->address, sizeof(config->address), "%s", "127.0.0.1");
    config->port = 8080;
    snprintf(config->database, sizeof(config->database), "%s", "leaderboard.sqlite");
    // The built-in boards go through the same parser as given ones. Its result is not looked at,
    // so each text in the list must have four valid parts. boards_given stays false, which marks
    // these entries as replaceable.
    for (const char *text : config_default_boards) {
        config_parse_board(text, &config->board[config->boards]);
        config->boards++;
    }
    config->insert_rate = 5.0;
    config->insert_burst = 20;
    config->threads = config_default_threads();
    config->max_connections = 8192;
    config->max_connections_per_address = 16;
    config->idle_timeout_s = 5;
    config->head_deadline_ms = 2000;
    config->request_deadline_ms = 10000;
    config->retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS;
    unsigned cores = std::thread::hardware_concurrency();
    // Unlike the request threads, this has no minimum of 2: a single core gives one replay at a
    // time, and so does an unknown number of cores.
    config->verifiers = cores > 0 && cores < 256 ? (int)cores : 1;
#if defined(__SANITIZE_ADDRESS__)
    // 0 means no limit. AddressSanitizer reserves a huge range of address space for its shadow
    // memory, so a program built with it could not start under a limit of this kind.
    config->verifier_memory_mb = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The same case for compilers that report the sanitizer through __has_feature. The test is
    // nested because a preprocessor without __has_feature could not parse it in the same condition
    // as the defined() check.
    config->verifier_memory_mb = 0;
#else
    config->verifier_memory_mb = 1024;
#endif
#else
    config->verifier_memory_mb = 1024;
#endif
    config->max_pending = 1000;
}

// Splits GAME/VERSION/MODE/OPTION into the four texts of board, each ended with a zero. The parts
// are written while they are being checked, so after false the board may be half filled and must
// not be used. Callers therefore parse into a local record and copy it only on success.
bool config_parse_board(const char *text, STORE_BOARD *board)
{
    char *part[4] = {board->game, board->version, board->mode, board->option};
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        size_t n = 0;
        while (*p != '\0' && *p != '/') {
            unsigned char c = (unsigned char)*p;
            // Refuses spaces, control characters and every byte from 0x7f up, which leaves
            // printable ASCII. The length test comes before the store, so a part holds at most 63
            // characters plus its zero; a 64th character fails the whole text rather than being
            // cut.
            if (c <= 0x20 || c >= 0x7f || n >= 63)
                return false;
            part[i][n++] = (char)c;
            p++;
        }
        part[i][n] = '\0';
        // Catches empty parts: in "a//c/d" the second part ends at once with n still 0.
        if (n == 0)
            return false;
        // Only the first three parts must be followed by a slash, which is skipped here. "a/b/c"
        // fails at this point because the text ends after the third part.
        if (i < 3) {
            if (*p != '/')
                return false;
            p++;
        }
    }
    // The fourth part also stops at a slash, so "a/b/c/d/e" arrives here with "/e" left over and
    // is refused.
    return *p == '\0';
}

/* A whole decimal integer within [low, high]. */
static bool config_integer(const char *value, long low, long high, int *out)
{
    // Without this, an empty text would pass the digit loop and strtol would give 0, making "port
    // = " mean port 0.
    if (value[0] == '\0')
        return false;
    // strtol alone would accept leading white space and a sign. Allowing digits only refuses "
    // 80", "+80" and "-1", while "0080" still reads as 80.
    for (const char *p = value; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    errno = 0;
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    // errno catches a number too large for long. The range test comes before the conversion to
    // int, and as every range in the table fits an int, nothing is lost there. On failure the
    // caller's field keeps its old value.
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    *out = (int)n;
    return true;
}

// Stores one setting, given as a bare name without "--", and returns true. On failure it returns
// false with the reason in message, and the setting keeps its earlier value. message is written on
// failure only. Since the reasons begin with the setting's name, callers can put "--" or a file
// position in front of them.
bool config_set(SERVER_CONFIG *config, const char *key, const char *value, char *message, int message_size)
{
    struct INTEGER_KEY {
        const char *key;
        int *field;
        long low, high;
    };
    // The table is built on each call because its rows point into the config passed in. A new
    // whole-number setting needs just a row here, with both limits inclusive: "port" takes 0 and
    // 65535 but not 65536.
    const INTEGER_KEY integers[] = {
        {"port", &config->port, 0, 65535},
        {"insert-burst", &config->insert_burst, 1, 1000000},
        {"threads", &config->threads, 1, 256},
        {"max-connections", &config->max_connections, 1, 100000},
        {"max-connections-per-address", &config->max_connections_per_address, 1, 100000},
        {"idle-timeout", &config->idle_timeout_s, 1, 3600},
        {"head-deadline-ms", &config->head_deadline_ms, 100, 3600000},
        {"request-deadline-ms", &config->request_deadline_ms, 100, 3600000},
        {"retry-window-ms", &config->retry_window_ms, 0, 86400000},
        {"verifiers", &config->verifiers, 0, 256},
        {"verifier-memory-mb", &config->verifier_memory_mb, 0, 1048576},
        {"max-pending", &config->max_pending, 0, 100000000},
    };
    for (const INTEGER_KEY &k : integers) {
        if (strcmp(key, k.key) != 0)
            continue;
        if (!config_integer(value, k.low, k.high, k.field)) {
            snprintf(message, message_size, "%s: \"%s\" is not a whole number from %ld to %ld",
                     key, value, k.low, k.high);
            return false;
        }
        return true;
    }
    if (strcmp(key, "address") == 0) {
        // inet_pton needs somewhere to write the binary address, and 16 bytes hold the larger,
        // IPv6 form. The result is dropped, as only the text is kept. Host names such as
        // "localhost" fail both calls.
        unsigned char bytes[16];
        if (strlen(value) >= sizeof(config->address) ||
            (inet_pton(AF_INET, value, bytes) != 1 && inet_pton(AF_INET6, value, bytes) != 1)) {
            snprintf(message, message_size, "address: \"%s\" is not a numeric IP address", value);
            return false;
        }
        snprintf(config->address, sizeof(config->address), "%s", value);
        return true;
    }
    if (strcmp(key, "database") == 0) {
        // A value that does not fit is refused rather than cut, because a shortened path would
        // name a different database.
        if (value[0] == '\0' || strlen(value) >= sizeof(config->database)) {
            snprintf(message, message_size, "database: the path must be 1 to %zu bytes",
                     sizeof(config->database) - 1);
            return false;
        }
        snprintf(config->database, sizeof(config->database), "%s", value);
        return true;
    }
    if (strcmp(key, "board") == 0) {
        STORE_BOARD board;
        if (!config_parse_board(value, &board)) {
            snprintf(message, message_size,
                     "board: \"%s\" is not GAME/VERSION/MODE/OPTION (four parts of 1 to 63 "
                     "printable characters without spaces or \"/\")", value);
            return false;
        }
        // The first board given drops the defaults, and later ones are appended: three defaults
        // become one board after the first setting and two after the second. The flag lives in
        // config, so boards from a file and from the command line join one list. This comes after
        // the parse, so a malformed board leaves the defaults in place.
        if (!config->boards_given) {
            config->boards = 0;
            config->boards_given = true;
        }
        for (int i = 0; i < config->boards; i++)
            if (memcmp(&config->board[i], &board, sizeof(board)) == 0)
                return true;
        if (config->boards >= CONFIG_MAX_BOARDS) {
            snprintf(message, message_size, "board: at most %d boards", CONFIG_MAX_BOARDS);
            return false;
        }
        config->board[config->boards++] = board;
        return true;
    }
    if (strcmp(key, "verifier") == 0) {
        if (value[0] == '\0' || strlen(value) >= sizeof(config->verifier)) {
            snprintf(message, message_size, "verifier: the path must be 1 to %zu bytes", sizeof(config->verifier) - 1);
            return false;
        }
        snprintf(config->verifier, sizeof(config->verifier), "%s", value);
        return true;
    }
    // Both settings take a board and share its check, but only "verified-only" keeps the parsed
    // record; "reverify" keeps the original text as a command argument.
    if (strcmp(key, "verified-only") == 0 || strcmp(key, "reverify") == 0) {
        STORE_BOARD board;
        if (!config_parse_board(value, &board)) {
            snprintf(message, message_size, "%s: \"%s\" is not GAME/VERSION/MODE/OPTION", key, value);
            return false;
        }
        if (strcmp(key, "reverify") == 0) {
            // There is room for one operator command, shared with "hide" and "forget", so the last
            // one given replaces any before it.
            snprintf(config->command, sizeof(config->command), "%s", key);
            snprintf(config->command_argument, sizeof(config->command_argument), "%s", value);
            return true;
        }
        if (config->verified_only_count >= CONFIG_MAX_BOARDS) {
            snprintf(message, message_size, "verified-only: at most %d boards", CONFIG_MAX_BOARDS);
            return false;
        }
        // This list starts empty and has no defaults to replace, so it is only ever appended to.
        // The board is not compared with the accepted ones, so the two settings may come in either
        // order.
        config->verified_only[config->verified_only_count++] = board;
        return true;
    }
    if (strcmp(key, "hide") == 0 || strcmp(key, "forget") == 0) {
        size_t length = strlen(value);
        // The name must fit whole: a cut one could match another player's rows, which "forget"
        // would then delete.
        if (length == 0 || length >= sizeof(config->command_argument)) {
            snprintf(message, message_size, "%s: a name is 1 to %zu bytes", key, sizeof(config->command_argument) - 1);
            return false;
        }
        snprintf(config->command, sizeof(config->command), "%s", key);
        snprintf(config->command_argument, sizeof(config->command_argument), "%s", value);
        return true;
    }
    if (strcmp(key, "insert-rate") == 0) {
        char *end = nullptr;
        errno = 0;
        double rate = strtod(value, &end);
        // Each test covers a different case. strtod reads an empty text as 0 without an error,
        // errno reports "1e999" as out of range, *end finds trailing text as in "5x", and isfinite
        // is needed for "nan", which would pass both comparisons because they are false for it.
        if (value[0] == '\0' || errno != 0 || *end != '\0' || !std::isfinite(rate) || rate < 0 ||
            rate > 1e6) {
            snprintf(message, message_size,
                     "insert-rate: \"%s\" is not a number from 0 (no limit) to 1000000", value);
            return false;
        }
        config->insert_rate = rate;
        return true;
    }
    // Entry i here belongs to name i of config_switches, so the two lists must keep the same order
    // and length. A new switch has to be added to both at the same position.
    bool *switches[] = {&config->log_pid, &config->stop_with_input, &config->test_unsafe_early_ack};
    for (size_t i = 0; i < sizeof switches / sizeof switches[0]; i++) {
        if (strcmp(key, config_switches[i]) != 0)
            continue;
        if (strcmp(value, "true") != 0 && strcmp(value, "false") != 0) {
            snprintf(message, message_size, "%s: \"%s\" is not true or false", key, value);
            return false;
        }
        *switches[i] = strcmp(value, "true") == 0;
        return true;
    }
    // config_parse recognises this message by its first 15 characters, "unknown setting", so the
    // wording must change in both places together.
    snprintf(message, message_size, "unknown setting \"%s\" (see --help)", key);
    return false;
}

// Trims in place and returns a pointer into the same buffer, so the result lives only as long as
// the buffer and must not be freed. Removing "\r" as well as "\n" lets files with CR LF line ends
// work.
static char *config_trim(char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
    return text;
}

// Applies the file line by line and stops at the first bad one. Lines before it have already
// changed config, so after false the record is only partly updated. Errors about a line are
// reported as "path:line: reason".
bool config_load_file(SERVER_CONFIG *config, const char *path, char *message, int message_size)
{
    FILE *file = fopen(path, "r");
    if (!file) {
        snprintf(message, message_size, "%s: cannot open: %s", path, strerror(errno));
        return false;
    }
    char line[8192];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof(line), file)) {
        number++;
        size_t n = strlen(line);
        // fgets stores at most 8191 characters here. A full buffer without a newline means the
        // line may go on, and its rest would otherwise be read as a separate setting. A last line
        // of exactly 8191 characters without a newline is refused too.
        if (n == sizeof(line) - 1 && line[n - 1] != '\n') {
            snprintf(message, message_size, "%s:%d: line too long", path, number);
            ok = false;
            break;
        }
        char *text = config_trim(line);
        // "#" starts a comment only as the first character after blanks. In "port = 80 # web" the
        // value is "80 # web", which fails as a number.
        if (text[0] == '\0' || text[0] == '#')
            continue;
        // The first "=" separates, so a value may contain more of them: "database = a=b" gives the
        // key "database" and the value "a=b".
        char *equals = strchr(text, '=');
        if (!equals) {
            snprintf(message, message_size, "%s:%d: expected \"key = value\"", path, number);
            ok = false;
            break;
        }
        *equals = '\0';
        // The zero written over "=" ends the key, so this second trim removes the blanks that
        // stood before the sign.
        char *key = config_trim(text);
        char *value = config_trim(equals + 1);
        // Allowing files one level deep means that no file can load itself, directly or through
        // another.
        if (strcmp(key, "config") == 0) {
            snprintf(message, message_size, "%s:%d: a config file cannot include another", path, number);
            ok = false;
            break;
        }
        char reason[512];
        if (!config_set(config, key, value, reason, sizeof(reason))) {
            snprintf(message, message_size, "%s:%d: %s", path, number, reason);
            ok = false;
        }
    }
    // fgets returns null both at the end of the file and on an error, and ferror tells them apart.
    // On Linux a directory can be opened for reading and shows itself only here.
    if (ok && ferror(file)) {
        snprintf(message, message_size, "%s: read error", path);
        ok = false;
    }
    // All ways out of the loop lead here, so the file is closed on errors as well; a direct return
    // from the loop would leak it.
    fclose(file);
    return ok;
}

// Works on a config that already holds its defaults. Order matters: with "--port 1 --config F", a
// port in F wins, while with "--config F --port 1" the command line does. After CONFIG_ERROR,
// settings from earlier arguments remain stored.
CONFIG_RESULT config_parse(SERVER_CONFIG *config, int argc, char **argv, char *message, int message_size)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Help is noticed only when its turn comes: in "--port x --help" the bad port is reported
        // first, and in "--port --help" it is taken as the port's value.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            // The usage text is several thousand bytes long and snprintf cuts it at message_size,
            // so the caller's buffer must be large enough to show all of it.
            snprintf(message, message_size, "%s", config_usage_text);
            return CONFIG_HELP;
        }
        if (strncmp(arg, "--", 2) != 0) {
            snprintf(message, message_size, "unexpected argument \"%s\" (see --help)", arg);
            return CONFIG_ERROR;
        }
        /* "--key value" or "--key=value"; a switch alone means "true". */
        char key[64];
        const char *value = nullptr;
        const char *equals = strchr(arg + 2, '=');
        size_t key_length = equals ? (size_t)(equals - (arg + 2)) : strlen(arg + 2);
        // A length of 0 comes from a bare "--" or from "--=x". The upper limit leaves room for the
        // zero in key, so names have at most 63 characters.
        if (key_length == 0 || key_length >= sizeof(key)) {
            snprintf(message, message_size, "unknown option \"%s\" (see --help)", arg);
            return CONFIG_ERROR;
        }
        // The name is copied because in "--key=value" it is followed by "=", not by a zero, and
        // argv is left unchanged.
        memcpy(key, arg + 2, key_length);
        key[key_length] = '\0';
        if (equals) {
            value = equals + 1;
        } else if (config_is_switch(key)) {
            // A switch never takes the next argument. Turning one off needs "--log-pid=false"; in
            // "--log-pid false" the switch is set to true and "false" is then refused as
            // unexpected.
            value = "true";
        } else if (i + 1 < argc) {
            // Moves i past the value so the loop does not read it as an option. The next argument
            // is taken whatever it looks like, even when it begins with "--".
            value = argv[++i];
        } else {
            snprintf(message, message_size, "option \"%s\" needs a value (see --help)", arg);
            return CONFIG_ERROR;
        }
        if (strcmp(key, "config") == 0) {
            // message already names the file, and the line where there is one, so it is passed on
            // without a prefix.
            if (!config_load_file(config, value, message, message_size))
                return CONFIG_ERROR;
            continue;
        }
        char reason[512];
        if (!config_set(config, key, value, reason, sizeof(reason))) {
            // An unknown name is reworded as an option, as typed on the command line. Other
            // reasons start with the setting's name, so "--" in front is enough: "port: ..."
            // becomes "--port: ...".
            if (strncmp(reason, "unknown setting", 15) == 0)
                snprintf(message, message_size, "unknown option \"--%s\" (see --help)", key);
            else
                snprintf(message, message_size, "--%s", reason);
            return CONFIG_ERROR;
        }
    }
    return CONFIG_OK;
}
