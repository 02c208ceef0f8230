// SPDX-License-Identifier: Apache-2.0
// The box build files against the CMake build. A PC cannot build Android.bp, so its modules are
// held to the CMake targets of the same names (box_modules.txt, written by CMake): the same
// sources and the same of the daemon's static libraries. rckeyd.rc is held to the binary that
// Android.bp builds, and the file to Blueprint's own formatter.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "init_rc.h"
#include "test_files.h"

namespace {

// A module's string and list properties at its top level.
struct BpModule {
    std::string type;
    std::map<std::string, std::string> strings;
    // list() appends to what a key already holds, so a list property given twice in one module
    // keeps the items of both, while a repeated string property keeps the last.
    std::map<std::string, std::vector<std::string>> lists;

    const std::vector<std::string>& list(const std::string& key) const {
        // Callers take begin() and end() from two separate calls of list(), and both must point
        // into the same vector. One static empty vector for absent keys ensures that, and the
        // returned reference stays valid.
        static const std::vector<std::string> none;
        auto found = lists.find(key);
        return found == lists.end() ? none : found->second;
    }
};

// Enough of Blueprint for module blocks: strings, lists, nested maps, comments.
class BpParser {
  public:
    // Keeps only a reference to the text, so the text must outlive the parser.
    // BpParser(read_file(...)).parse(&error) is fine because the temporary string lives to the end
    // of that whole expression.
    explicit BpParser(const std::string& text) : text_(text) {}

    // Modules by name; an error names what could not be read.
    std::map<std::string, BpModule> parse(std::string* error) {
        std::map<std::string, BpModule> modules;
        // Space and comments are skipped before the end test, so a file that ends in a comment
        // does not look like the start of another module.
        while (skip_space(), pos_ < text_.size()) {
            BpModule module;
            module.type = identifier();
            if (module.type.empty() || !expect('{')) return fail(error);
            if (!properties(&module)) return fail(error);
            // Indexing adds an empty name when the block has none, so a missing name and name: ""
            // take the same error path.
            std::string name = module.strings["name"];
            if (name.empty()) {
                error_ = module.type + " without a name";
                return fail(error);
            }
            // Two modules of one name leave only the later one in the result.
            modules[name] = module;
        }
        return modules;
    }

  private:
    std::map<std::string, BpModule> fail(std::string* error) {
        *error =
            error_.empty() ? "cannot read Android.bp at offset " + std::to_string(pos_) : error_;
        // Modules read before the error are dropped, so a caller never works with part of a file.
        // On success error is left untouched, which is why callers start with an empty string and
        // test it afterwards.
        return {};
    }

    // Leaves pos_ on the next character that counts, or at the size of the text. An unclosed
    // comment runs to the end, and npos is turned into the size so that pos_ stays a valid index
    // for the bounds tests elsewhere.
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

    // Steps past c only when it is the next character that counts. On a mismatch just the space
    // before it is consumed, so callers can try one character and then another.
    bool expect(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            pos_++;
            return true;
        }
        return false;
    }

    // Returns an empty string when no letter, digit or underscore comes next, which callers treat
    // as a syntax error. Digits are allowed in first place, so skip_value() can read numbers with
    // it too.
    std::string identifier() {
        skip_space();
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            pos_++;
        return text_.substr(start, pos_ - start);
    }

    // The value runs to the very next quote; a backslash has no special meaning. Without a closing
    // quote it returns false, with pos_ just after the opening one.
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
            // A comma or the closing bracket must follow an item, so ["a", "b",] is read and ["a"
            // "b"] is refused. At the end of the text, indexing a const string at its size gives a
            // null character, which is no bracket, so an unclosed list fails here too.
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
            // properties() expects to start after the opening brace, so the brace is consumed
            // first. With a null module it checks the syntax of the nested map and stores nothing.
            pos_++;
            return properties(nullptr);
        }
        // true, false and plain numbers all consist of identifier characters.
        return !identifier().empty();
    }

    // The properties up to the closing brace; the strings and lists go into module, if any.
    bool properties(BpModule* module) {
        // A comma before the closing brace is optional. At the end of the text the key comes back
        // empty, so an unclosed block returns false instead of looping.
        while (!expect('}')) {
            std::string key = identifier();
            if (key.empty() || !expect(':')) return false;
            skip_space();
            bool ok;
            // Maps always go to skip_value(), so in target: { android: { cflags: ["-DX"] } } the
            // inner cflags never show up as a list of the module itself.
            if (module != nullptr && pos_ < text_.size() && text_[pos_] == '"') {
                ok = string(&module->strings[key]);
            } else if (module != nullptr && pos_ < text_.size() && text_[pos_] == '[') {
                ok = list(&module->lists[key]);
            } else {
                ok = skip_value();
            }
            if (!ok) return false;
            if (!expect(',') && (skip_space(), pos_ >= text_.size() || text_[pos_] != '}')) {
                // An inner map sets its message first, and the outer levels return at !ok without
                // replacing it, so the innermost property is named.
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

// Tells sources from headers by suffix: tool.cpp is compared with CMake and tool.h is passed over.
// The path must be longer than the suffix, so a bare ".c" does not count.
bool compiled(const std::string& path) {
    for (const char* suffix : {".c", ".cc", ".cpp"}) {
        size_t n = strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

// A CMake target as box_modules.txt gives it.
struct CMakeModule {
    // Stays false for a target that box_modules.txt calls a program.
    bool library = false;
    std::set<std::string> srcs, libs;
};

// Reads lines of two or three words: "tool program" or "tool library" gives the kind, "tool src
// a.cpp" a source, "tool lib libx" a library. Lines of one target may come in any order, since
// each finds or makes its entry by name. A kind other than library only creates the entry.
std::map<std::string, CMakeModule> read_cmake_modules(const std::string& text) {
    std::map<std::string, CMakeModule> modules;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, what, value;
        words >> name >> what >> value;
        CMakeModule& module = modules[name];
        if (what == "library") module.library = true;
        if (what == "src") module.srcs.insert(value);
        if (what == "lib") module.libs.insert(value);
    }
    return modules;
}

// The module types that build code; each is a CMake target of its name.
bool builds_code(const std::string& type) {
    // Other types, such as cc_defaults and prebuilt_etc, need no CMake target. A new type that
    // builds code must be added here, or its modules are passed over and their CMake targets are
    // reported as having no module.
    return type == "cc_library_static" || type == "cc_binary" || type == "cc_test" ||
           type == "cc_fuzz";
}

// What one side lists and the other does not, one line each.
void compare_lists(const std::string& name, const char* what, const std::set<std::string>& box,
                   const char* cmake_what, const std::set<std::string>& cmake,
                   std::vector<std::string>* problems) {
    // Both passes walk sorted sets, so extra items come first and missing ones second, each in
    // name order. EveryDifferenceIsNamed compares the exact text and relies on that order.
    for (const std::string& item : box) {
        if (!cmake.count(item))
            problems->push_back(item + " is in the " + what + " of module " + name + " but not " +
                                cmake_what + " CMake target " + name);
    }
    for (const std::string& item : cmake) {
        if (!box.count(item))
            problems->push_back(item + " is " + cmake_what + " CMake target " + name +
                                " but missing from the " + what + " of module " + name);
    }
}

// Each disagreement between the box modules and the CMake targets, one line each.
std::vector<std::string> compare_modules(const std::string& blueprint,
                                         const std::map<std::string, CMakeModule>& cmake) {
    std::string error;
    std::map<std::string, BpModule> modules = BpParser(blueprint).parse(&error);
    // A file that cannot be read gives just this one line, since comparing an empty module list
    // would bury it under a missing module for every target.
    if (!error.empty()) return {error};

    std::vector<std::string> problems;
    std::set<std::string> seen;
    for (const auto& [name, module] : modules) {
        if (!builds_code(module.type)) continue;
        std::vector<std::string> srcs = module.list("srcs");
        std::vector<std::string> libs = module.list("static_libs");
        // A module's own sources and libraries are joined with those that each named defaults
        // module lists directly. In the test below, tool gets common.cpp and libcommon from base.
        // An unknown defaults name is reported and the comparison goes on with the rest.
        for (const std::string& defaults : module.list("defaults")) {
            auto found = modules.find(defaults);
            if (found == modules.end()) {
                problems.push_back(name + ": no defaults " + defaults);
                continue;
            }
            const BpModule& d = found->second;
            srcs.insert(srcs.end(), d.list("srcs").begin(), d.list("srcs").end());
            libs.insert(libs.end(), d.list("static_libs").begin(), d.list("static_libs").end());
        }
        std::set<std::string> box_srcs, box_libs;
        for (const std::string& src : srcs) {
            // A ":group" reference or a wildcard stands for files that cannot be seen in the text,
            // so it cannot be matched with CMake's paths. Such entries are reported and left out
            // of the set.
            if (src.empty() || src[0] == ':' || src.find('*') != std::string::npos) {
                problems.push_back(name + ": \"" + src + "\": list each source by its path");
            } else if (compiled(src) && !box_srcs.insert(src).second) {
                problems.push_back(name + ": " + src + " listed twice");
            }
        }
        for (const std::string& lib : libs) {
            // insert() reports false for an item already in the set. Since defaults are joined in
            // before this, a library named both in base and in the module counts as listed twice.
            if (!box_libs.insert(lib).second)
                problems.push_back(name + ": " + lib + " listed twice");
        }
        auto target = cmake.find(name);
        if (target == cmake.end()) {
            problems.push_back("module " + name + " has no CMake target of its name");
            continue;
        }
        seen.insert(name);
        // Both sides must agree on the kind: a CMake library needs a cc_library_static, and the
        // other code types need a program. A cc_fuzz module whose target is a library differs and
        // is reported.
        if (target->second.library != (module.type == "cc_library_static"))
            problems.push_back(module.type + " " + name + " is a CMake " +
                               (target->second.library ? "library" : "program"));
        compare_lists(name, "srcs", box_srcs, "built by", target->second.srcs, &problems);
        compare_lists(name, "static_libs", box_libs, "linked by", target->second.libs, &problems);
    }
    // The other direction: targets that no module was matched with. Only modules that build code
    // enter seen, so a cc_defaults of the same name does not satisfy a target.
    for (const auto& [name, target] : cmake) {
        if (!seen.count(name))
            problems.push_back("CMake target " + name + " has no module in Android.bp");
    }
    return problems;
}

// One string with a line for each problem makes a failed comparison print as readable text, and
// comparing two such strings also checks the order.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string box_file(const std::string& name) { return std::string(BOX_SOURCE_DIR) + "/" + name; }

// The fuzzers' modules, in a file Android 10 never reads, with paths from the top of the tree.
constexpr const char* FUZZ_BLUEPRINT = "fuzz/cc_fuzz.bp";

TEST(AndroidBp, ModulesMatchTheCMakeBuild) {
    std::map<std::string, CMakeModule> cmake = read_cmake_modules(read_file(BOX_MODULES_FILE));
    // If one of these main targets is absent, the test stops here with one clear message instead
    // of a long list of differences.
    for (const char* name : {"rckeyd", "rckeyd_keymap", "rckeymap"})
        ASSERT_TRUE(cmake.count(name)) << name << " not in " << BOX_MODULES_FILE;

    // The fuzzers' file joins Android.bp on the releases that know cc_fuzz.
    std::string blueprint = read_file(box_file("Android.bp"));
    std::string fuzzers = read_file(box_file(FUZZ_BLUEPRINT));
    ASSERT_FALSE(blueprint.empty());
    ASSERT_FALSE(fuzzers.empty());
    // The newline between the two files keeps a // comment at the end of Android.bp from
    // swallowing the first line of the fuzzers' file.
    std::vector<std::string> problems = compare_modules(blueprint + "\n" + fuzzers, cmake);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// What Android 10's Soong reads must build with VNDK on: it has no cc_fuzz (one fails the whole
// tree), and a system module may not link the vendor's libraries, which the daemon loads at run
// time (scripts/check-android-bp runs Soong itself).
TEST(AndroidBp, Android10ReadsNoFuzzerAndLinksNoVendorLibrary) {
    std::string error;
    std::map<std::string, BpModule> modules =
        BpParser(read_file(box_file("Android.bp"))).parse(&error);
    ASSERT_EQ(error, "");
    for (const auto& [name, module] : modules) {
        EXPECT_NE(module.type, "cc_fuzz") << name << " belongs in " << FUZZ_BLUEPRINT;
        // list() looks only at the module itself, but the loop visits each module, defaults
        // included, so a library named in a cc_defaults is caught there.
        for (const std::string& lib : module.list("shared_libs")) {
            EXPECT_TRUE(lib.rfind("libzq_", 0) != 0) << name << " links " << lib;
        }
    }

    std::map<std::string, BpModule> fuzzers =
        BpParser(read_file(box_file(FUZZ_BLUEPRINT))).parse(&error);
    ASSERT_EQ(error, "");
    // Guards the loop below against an empty result. Adding or removing a fuzzer module means
    // changing this number.
    EXPECT_EQ(fuzzers.size(), 2u);
    for (const auto& [name, module] : fuzzers) EXPECT_EQ(module.type, "cc_fuzz") << name;
}

TEST(AndroidBp, EveryDifferenceIsNamed) {
    // Each module here sets off or avoids a certain message: base is merged into tool, data is
    // ignored, tool.h is not compared, and lonely has no target.
    const std::string blueprint = R"(
        // A comment, and modules that this check passes over.
        cc_defaults {
            name: "base",
            srcs: ["common.cpp"],
            static_libs: ["libcommon"],
            target: { android: { cflags: ["-DX"] } },
        }
        prebuilt_etc { name: "data", src: "data.xml" }
        cc_binary {
            name: "tool",
            defaults: ["base"],
            srcs: [
                "tool.cpp",
                "tool.h",
                "extra.cpp",
            ],
            static_libs: ["libparser", "libextra"],
            enabled: true,
        }
        cc_binary { name: "lonely", srcs: ["lonely.cpp", ":group"] }
        cc_library_static { name: "libparser", srcs: ["parser.cpp"], static_libs: ["libparser"] }
        cc_fuzz { name: "fuzz_parser", srcs: ["fuzz_parser.cpp"] }
    )";
    std::map<std::string, CMakeModule> cmake = read_cmake_modules(
        "tool program\ntool src common.cpp\ntool src tool.cpp\ntool src added.cpp\n"
        "tool lib libcommon\ntool lib libparser\ntool lib libadded\n"
        "libparser library\nlibparser src parser.cpp\n"
        "fuzz_parser library\nfuzz_parser src fuzz_parser.cpp\n"
        "other program\nother src other.cpp\n");
    // The order follows the sorted module names: fuzz_parser, libparser, lonely, tool. Targets
    // without a module come last. Within tool, sources come before libraries.
    std::vector<std::string> expected = {
        "cc_fuzz fuzz_parser is a CMake library",
        "libparser is in the static_libs of module libparser but not linked by CMake target "
        "libparser",
        "lonely: \":group\": list each source by its path",
        "module lonely has no CMake target of its name",
        "extra.cpp is in the srcs of module tool but not built by CMake target tool",
        "added.cpp is built by CMake target tool but missing from the srcs of module tool",
        "libextra is in the static_libs of module tool but not linked by CMake target tool",
        "libadded is linked by CMake target tool but missing from the static_libs of module tool",
        "CMake target other has no module in Android.bp",
    };
    EXPECT_EQ(joined(compare_modules(blueprint, cmake)), joined(expected));

    // After the string "x" the parser meets srcs, neither a comma nor a closing brace, and the
    // syntax error is the only line returned.
    EXPECT_EQ(joined(compare_modules("cc_binary { name: \"x\" srcs: [] }", {})),
              "property name not followed by a comma\n");
}

// init starts the binary that Android.bp builds, as a lasting service of the main class; its
// options are tried on the bench (shipped_options_test.cpp).
TEST(AndroidBp, InitScriptStartsTheDaemon) {
    std::string error;
    std::string blueprint = read_file(box_file("Android.bp"));
    std::map<std::string, BpModule> modules = BpParser(blueprint).parse(&error);
    ASSERT_EQ(error, "");
    // If the module is missing, indexing makes an empty one and list() returns an empty vector, so
    // this fails with a plain mismatch.
    ASSERT_EQ(modules["rckeyd"].list("init_rc"), std::vector<std::string>{"rckeyd.rc"});

    std::vector<std::string> service = init_rc_service(read_file(box_file("rckeyd.rc")), "rckeyd");
    ASSERT_FALSE(service.empty()) << "no service rckeyd in rckeyd.rc";
    // An init service line reads "service NAME PATH options", so the path is the third word; the
    // size is asserted first because words[2] would otherwise be out of range.
    std::vector<std::string> words = init_rc_words(service[0]);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[2], "/system/bin/rckeyd");
    EXPECT_NE(std::find(service.begin(), service.end(), "class main"), service.end());
    // init restarts a service that exits unless it is marked oneshot, and the daemon must be
    // restarted.
    EXPECT_EQ(std::find(service.begin(), service.end(), "oneshot"), service.end());
}

// The daemon brings its key map: the sample installed as /etc/key.xml, for the box to replace.
TEST(AndroidBp, DaemonInstallsTheSampleKeyMap) {
    std::string error;
    std::map<std::string, BpModule> modules =
        BpParser(read_file(box_file("Android.bp"))).parse(&error);
    ASSERT_EQ(error, "");
    std::vector<std::string> required = modules["rckeyd"].list("required");
    std::vector<std::string> key_maps;
    for (const auto& [name, module] : modules) {
        // The key map is found by the file name it installs, not by its module name, so the module
        // may be renamed as long as rckeyd requires the new name. count() comes before at(), which
        // throws on an absent key.
        if (module.type == "prebuilt_etc" && module.strings.count("filename") &&
            module.strings.at("filename") == "key.xml")
            key_maps.push_back(name);
    }
    ASSERT_EQ(key_maps.size(), 1u) << "one prebuilt_etc installs key.xml";
    const BpModule& key_map = modules[key_maps[0]];
    EXPECT_EQ(key_map.strings.at("src"), "samples/key.xml");
    // prebuilt_etc puts a file directly under etc unless sub_dir names a folder below it.
    EXPECT_FALSE(key_map.strings.count("sub_dir")) << "the daemon reads /etc/key.xml";
    EXPECT_FALSE(read_file(box_file(key_map.strings.at("src"))).empty());
    // Listing the module in required is what brings the key map into an image that includes the
    // daemon.
    EXPECT_NE(std::find(required.begin(), required.end(), key_maps[0]), required.end())
        << "rckeyd does not require " << key_maps[0];
}

// Blueprint's formatter has nothing to change.
TEST(AndroidBp, FormattedAsBpfmtFormats) {
    if (std::string(BPFMT_BIN).empty()) GTEST_SKIP() << "bpfmt not installed (blueprint-tools)";
    for (const char* file : {"Android.bp", FUZZ_BLUEPRINT}) {
        SCOPED_TRACE(file);
        // The quotes keep paths with spaces whole. popen captures only standard output, so
        // standard error is joined to it and bpfmt's own complaints appear in the failure text.
        std::string command = std::string("'") + BPFMT_BIN + "' -d '" + box_file(file) + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        // The pipe is read to its end before pclose(); a child with more output than the pipe
        // holds could otherwise block or be cut off.
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
        int status = pclose(pipe);
        // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first.
        // Output is checked as well, because -d prints the changes it would make.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(output, "") << "bpfmt -w " << file;
    }
}

}  // namespace
