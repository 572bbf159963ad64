// The commands of `vellumo-cli script`: each line read from standard input
// names one, and each gives one JSON object on one line of output. Command
// groups live in their own cmd_script*.cpp files and register their
// commands with a static ScriptCommandRegistration.
#pragma once

#include <string>
#include <vector>

#include "json_writer.h"

class LVDocView;

namespace cli {

// One input line: the words (split at blanks) and the text after the
// command's name (trimmed), for commands that take free text.
struct ScriptLine {
    std::string text;
    std::vector<std::string> args;  // the words after the command's name
    std::string rest;
};

struct ScriptCommand {
    const char* name;
    const char* usage;  // e.g. "page N"
    size_t minArgs, maxArgs;
    // Runs the command and adds its own fields to out. False, with error
    // set, when it cannot run (bad arguments, a file that cannot be
    // written): the line then reports "ok":false.
    bool (*run)(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error);
};

struct ScriptCommandRegistration {
    explicit ScriptCommandRegistration(const ScriptCommand& c);
};

// Every registered script command, sorted by name.
const std::vector<ScriptCommand>& scriptCommands();

// Reads a decimal integer (optional sign) in [lo, hi]; false otherwise.
bool parseScriptInt(const std::string& s, long lo, long hi, int& out);

}  // namespace cli
