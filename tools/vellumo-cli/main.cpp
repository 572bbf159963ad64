// vellumo-cli: the engine's headless face. Every command prints stable,
// scriptable text on standard output and diagnostics on standard error.
// Exit status: 0 success, 1 the book cannot be loaded, 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "book_setup.h"
#include "commands.h"
#include "foundation/log.h"
#include "view/lvdocview.h"

namespace cli {

namespace {
// A function-local static is built on first use, so registrations made by other files' static
// objects can add to it in whatever order those files are initialized.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
}  // namespace

const std::vector<Command>& commands() { return registry(); }

// Inserts before the first name not less by strcmp, keeping the list sorted for help and dispatch.
// A second command with an existing name goes in before the first, and main runs the first match.
CommandRegistration::CommandRegistration(const Command& c) {
    auto& list = registry();
    auto pos = list.begin();
    while (pos != list.end() && std::strcmp(pos->name, c.name) < 0) ++pos;
    list.insert(pos, c);
}

}  // namespace cli

using namespace cli;

namespace {

// The cache's size without --cache-max: what the desktop program uses.
constexpr uint64_t kDefaultCacheMax = 256ull << 20;

// Commands with a null usage are left out of the list.
void printHelp(FILE* out) {
    fprintf(out,
            "usage: vellumo-cli [--log LEVEL] [--cache-dir DIR [--cache-max BYTES]] COMMAND "
            "[ARGS]\n"
            "       vellumo-cli --help | --version\n\n"
            "commands:\n");
    for (const Command& c : commands())
        if (c.usage) fprintf(out, "  %-22s %s\n", c.usage, c.help);
    fprintf(out,
            "\noptions:\n"
            "  --log LEVEL            log the engine's messages to standard error\n"
            "                         (0-5, or error, warn, info, debug, trace)\n"
            "  --cache-dir DIR        keep parsed books in cache files in DIR (made when\n"
            "                         missing): a book laid out once reopens from its file\n"
            "  --cache-max BYTES      the most the cache files in DIR may take (256 MB)\n\n"
            "exit status: 0 success, 1 the book cannot be loaded, 2 wrong usage\n");
}

// Accepts a level's name or its digit: "warn" and "2" both give 2, and anything else gives -1.
int parseLevel(const std::string& s) {
    static const char* names[] = {"none", "error", "warn", "info", "debug", "trace"};
    for (int i = 0; i <= 5; ++i)
        if (s == names[i] || s == std::to_string(i)) return i;
    return -1;
}

bool parseBytes(const std::string& s, uint64_t& out) {
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    // The '-' test is needed because strtoull would accept a minus sign. Empty text and trailing
    // characters are refused too.
    if (s.empty() || s[0] == '-' || !end || *end) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Args args(argv + 1, argv + argc);
    std::unique_ptr<StderrLogger> logger;
    std::string cacheDir;
    uint64_t cacheMax = kDefaultCacheMax;
    bool cacheMaxGiven = false;
    size_t i = 0;
    // Options are read only before the command; a lone "-" ends them and is taken as the command
    // name.
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            printHelp(stdout);
            return kExitOk;
        }
        if (a == "--version") {
            printf("vellumo-cli %s\n", VELLUMO_VERSION);
            return kExitOk;
        }
        // Given as the last argument with no value, these fall through and are reported as unknown
        // options.
        if ((a == "--cache-dir" || a == "--cache-max") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (a == "--cache-dir") {
                cacheDir = value;
            } else if (!parseBytes(value, cacheMax)) {
                fprintf(stderr, "vellumo-cli: --cache-max takes a number of bytes\n");
                return kExitUsage;
            } else {
                cacheMaxGiven = true;
            }
            continue;
        }
        std::string level;
        if (a == "--log" && i + 1 < args.size()) {
            level = args[++i];
        } else if (a.rfind("--log=", 0) == 0) {
            level = a.substr(6);
        } else {
            fprintf(stderr, "vellumo-cli: unknown option %s\n", a.c_str());
            return kExitUsage;
        }
        int n = parseLevel(level);
        if (n < 0) {
            fprintf(stderr, "vellumo-cli: bad log level '%s'\n", level.c_str());
            return kExitUsage;
        }
        // A later --log replaces the earlier logger.
        logger = std::make_unique<StderrLogger>(n);
        setEngineLogger(logger.get());
    }
    if (i >= args.size()) {
        printHelp(stderr);
        return kExitUsage;
    }
    // Checked after all options are read, so their order does not matter.
    if (cacheMaxGiven && cacheDir.empty()) {
        fprintf(stderr, "vellumo-cli: --cache-max needs --cache-dir\n");
        return kExitUsage;
    }
    // The cache folder is made absolute first; if it cannot be installed, the run stops as a usage
    // error before any command.
    if (!cacheDir.empty() && !installDocumentCache(absoluteBookPath(cacheDir), cacheMax)) {
        fprintf(stderr, "vellumo-cli: cannot use %s as the cache directory\n", cacheDir.c_str());
        return kExitUsage;
    }
    const std::string& name = args[i];
    Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // Commands are matched by exact name; if none matches, the name is reported and kExitUsage
    // returned.
    for (const Command& c : commands()) {
        if (name != c.name) continue;
        // The argument count is checked against the registration's bounds before the command runs.
        if (rest.size() < c.minArgs || rest.size() > c.maxArgs) {
            fprintf(stderr, "usage: vellumo-cli %s\n", c.usage ? c.usage : c.name);
            return kExitUsage;
        }
        int rc = c.run(rest);
        removeDocumentCache();
        // The engine's logger pointer is cleared before the logger owned by main is destroyed on
        // return.
        setEngineLogger(nullptr);
        return rc;
    }
    fprintf(stderr, "vellumo-cli: unknown command '%s' (see --help)\n", name.c_str());
    return kExitUsage;
}
