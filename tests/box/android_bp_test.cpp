// The box build files against the CMake build. A PC cannot build Android.bp, so its source lists
// are held to those of the CMake targets of the same names (box_sources.txt, written by CMake),
// and rckeyd.rc to the binary that Android.bp builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

struct BpModule {
    std::string type;
    std::vector<std::string> srcs, defaults, init_rc;
};

// Enough of Blueprint for module blocks: strings, lists, nested maps, comments.
class BpParser {
  public:
    explicit BpParser(const std::string& text) : text_(text) {}

    // Modules by name; an error names what could not be read.
    std::map<std::string, BpModule> parse(std::string* error) {
        std::map<std::string, BpModule> modules;
        while (skip_space(), pos_ < text_.size()) {
            BpModule module;
            module.type = identifier();
            if (module.type.empty() || !expect('{')) return fail(error);
            std::string name;
            if (!properties(&module, &name)) return fail(error);
            if (name.empty()) {
                error_ = module.type + " without a name";
                return fail(error);
            }
            modules[name] = module;
        }
        return modules;
    }

  private:
    std::map<std::string, BpModule> fail(std::string* error) {
        *error =
            error_.empty() ? "cannot read Android.bp at offset " + std::to_string(pos_) : error_;
        return {};
    }

    void skip_space() {
        while (pos_ < text_.size()) {
            if (isspace(static_cast<unsigned char>(text_[pos_]))) {
                pos_++;
            } else if (text_.compare(pos_, 2, "//") == 0) {
                pos_ = text_.find('\n', pos_);
                if (pos_ == std::string::npos) pos_ = text_.size();
            } else if (text_.compare(pos_, 2, "/*") == 0) {
                size_t end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    bool expect(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            pos_++;
            return true;
        }
        return false;
    }

    std::string identifier() {
        skip_space();
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            pos_++;
        return text_.substr(start, pos_ - start);
    }

    bool string(std::string* out) {
        if (!expect('"')) return false;
        size_t end = text_.find('"', pos_);
        if (end == std::string::npos) return false;
        *out = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

    bool list(std::vector<std::string>* out) {
        if (!expect('[')) return false;
        while (!expect(']')) {
            std::string item;
            if (!string(&item)) return false;
            out->push_back(item);
            if (!expect(',') && (skip_space(), text_[pos_] != ']')) return false;
        }
        return true;
    }

    // A value that this check does not need: a bool, a number, a string, a list or a map.
    bool skip_value() {
        skip_space();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == '"') {
            std::string ignored;
            return string(&ignored);
        }
        if (text_[pos_] == '[') {
            std::vector<std::string> ignored;
            return list(&ignored);
        }
        if (text_[pos_] == '{') {
            pos_++;
            return properties(nullptr, nullptr);
        }
        return !identifier().empty();
    }

    // The properties up to the closing brace; those this check reads go into module.
    bool properties(BpModule* module, std::string* name) {
        while (!expect('}')) {
            std::string key = identifier();
            if (key.empty() || !expect(':')) return false;
            bool ok;
            if (module != nullptr && key == "name") {
                ok = string(name);
            } else if (module != nullptr && key == "srcs") {
                ok = list(&module->srcs);
            } else if (module != nullptr && key == "defaults") {
                ok = list(&module->defaults);
            } else if (module != nullptr && key == "init_rc") {
                ok = list(&module->init_rc);
            } else {
                ok = skip_value();
            }
            if (!ok) return false;
            if (!expect(',') && (skip_space(), pos_ >= text_.size() || text_[pos_] != '}')) {
                error_ = "property " + key + " not followed by a comma";
                return false;
            }
        }
        return true;
    }

    const std::string& text_;
    size_t pos_ = 0;
    std::string error_;
};

bool compiled(const std::string& path) {
    for (const char* suffix : {".c", ".cc", ".cpp"}) {
        size_t n = strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

// Each disagreement between the box modules and the CMake targets, one line each.
std::vector<std::string> compare_sources(
    const std::string& blueprint, const std::map<std::string, std::set<std::string>>& cmake) {
    std::string error;
    std::map<std::string, BpModule> modules = BpParser(blueprint).parse(&error);
    if (!error.empty()) return {error};

    std::vector<std::string> problems;
    std::map<std::string, std::set<std::string>> box;
    for (const auto& [name, module] : modules) {
        if (module.type == "cc_defaults") continue;
        std::vector<std::string> srcs = module.srcs;
        for (const std::string& defaults : module.defaults) {
            auto found = modules.find(defaults);
            if (found == modules.end()) problems.push_back(name + ": no defaults " + defaults);
            if (found != modules.end())
                srcs.insert(srcs.end(), found->second.srcs.begin(), found->second.srcs.end());
        }
        if (srcs.empty()) continue;
        for (const std::string& src : srcs) {
            if (src.empty() || src[0] == ':' || src.find('*') != std::string::npos) {
                problems.push_back(name + ": \"" + src + "\": list each source by its path");
            } else if (compiled(src) && !box[name].insert(src).second) {
                problems.push_back(name + ": " + src + " listed twice");
            }
        }
    }
    for (const auto& [name, sources] : box) {
        auto target = cmake.find(name);
        if (target == cmake.end()) {
            problems.push_back("module " + name + " has no CMake target of its name");
            continue;
        }
        for (const std::string& src : sources) {
            if (!target->second.count(src))
                problems.push_back(src + " is in the srcs of module " + name +
                                   " but not built by CMake target " + name);
        }
    }
    for (const auto& [name, sources] : cmake) {
        auto module = box.find(name);
        if (module == box.end()) {
            problems.push_back("CMake target " + name + " has no module in Android.bp");
            continue;
        }
        for (const std::string& src : sources) {
            if (!module->second.count(src))
                problems.push_back(src + " is built by CMake target " + name +
                                   " but missing from the srcs of module " + name);
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(AndroidBp, SourceListsMatchTheCMakeBuild) {
    std::map<std::string, std::set<std::string>> cmake;
    std::istringstream lines(read_file(BOX_SOURCES_FILE));
    for (std::string target, source; lines >> target >> source;) cmake[target].insert(source);
    ASSERT_TRUE(cmake.count("rckeyd")) << BOX_SOURCES_FILE;

    std::string blueprint = read_file(std::string(BOX_SOURCE_DIR) + "/Android.bp");
    ASSERT_FALSE(blueprint.empty());
    std::vector<std::string> problems = compare_sources(blueprint, cmake);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(AndroidBp, EverySourceOnOneSideOnlyIsNamed) {
    const std::string blueprint = R"(
        // A comment, and a module that this check passes over.
        cc_defaults {
            name: "base",
            srcs: ["common.cpp"],
            target: { android: { cflags: ["-DX"] } },
        }
        cc_binary {
            name: "tool",
            defaults: ["base"],
            srcs: [
                "tool.cpp",
                "tool.h",
                "extra.cpp",
            ],
            enabled: true,
        }
        cc_binary { name: "lonely", srcs: ["lonely.cpp", ":group"] }
    )";
    std::map<std::string, std::set<std::string>> cmake = {
        {"tool", {"common.cpp", "tool.cpp", "added.cpp"}},
        {"other", {"other.cpp"}},
    };
    std::vector<std::string> expected = {
        "lonely: \":group\": list each source by its path",
        "module lonely has no CMake target of its name",
        "extra.cpp is in the srcs of module tool but not built by CMake target tool",
        "CMake target other has no module in Android.bp",
        "added.cpp is built by CMake target tool but missing from the srcs of module tool",
    };
    EXPECT_EQ(joined(compare_sources(blueprint, cmake)), joined(expected));

    EXPECT_EQ(joined(compare_sources("cc_binary { name: \"x\" srcs: [] }", {})),
              "property name not followed by a comma\n");
}

// init starts the binary that Android.bp builds, as a lasting service of the main class.
TEST(AndroidBp, InitScriptStartsTheDaemon) {
    std::string error;
    std::string blueprint = read_file(std::string(BOX_SOURCE_DIR) + "/Android.bp");
    std::map<std::string, BpModule> modules = BpParser(blueprint).parse(&error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(modules["rckeyd"].init_rc, std::vector<std::string>{"rckeyd.rc"});

    std::istringstream rc(read_file(std::string(BOX_SOURCE_DIR) + "/rckeyd.rc"));
    std::vector<std::string> service;
    bool in_service = false;
    for (std::string line; std::getline(rc, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (!isspace(static_cast<unsigned char>(line[0]))) in_service = false;
        if (line.rfind("service rckeyd ", 0) == 0) in_service = true;
        if (in_service) service.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    ASSERT_FALSE(service.empty()) << "no service rckeyd in rckeyd.rc";
    EXPECT_EQ(service[0], "service rckeyd /system/bin/rckeyd");
    EXPECT_NE(std::find(service.begin(), service.end(), "class main"), service.end());
    EXPECT_EQ(std::find(service.begin(), service.end(), "oneshot"), service.end());
}

}  // namespace
