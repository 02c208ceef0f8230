// SPDX-License-Identifier: Apache-2.0
// The box's SELinux policy in the kernel bench's machine, as the box's init applies it:
//
//   rckeyd-vm-policy load POLICY       loads a binary policy into the kernel, in one write
//   rckeyd-vm-policy label FILE        gives each "PATH CONTEXT" line's file its label
//   rckeyd-vm-policy start RC SERVICE [-- PROGRAM ARG...]
//                                      starts SERVICE of the init script RC as init does: its
//                                      user, groups and capabilities, init's resource limits,
//                                      then its program (or PROGRAM), whose label makes the
//                                      domain transition
//   rckeyd-vm-policy as CONTEXT USER -- PROGRAM ARG...
//                                      runs PROGRAM in the domain of CONTEXT as USER (an app, the
//                                      shell), as the zygote or adbd would
//
// Exit status: 2 for a bad command line, 1 when a step fails (with a message), else the
// program's own.
#include <cutils/android_filesystem_config.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const SELINUX_LOAD = "/sys/fs/selinux/load";
const char* const EXEC_CONTEXT = "/proc/self/attr/exec";

int fail(const std::string& what) {
    fprintf(stderr, "rckeyd-vm-policy: %s: %s\n", what.c_str(), strerror(errno));
    return 1;
}

int usage() {
    fprintf(stderr,
            "usage: rckeyd-vm-policy load POLICY\n"
            "       rckeyd-vm-policy label FILE\n"
            "       rckeyd-vm-policy start RC SERVICE [-- PROGRAM ARG...]\n"
            "       rckeyd-vm-policy as CONTEXT USER -- PROGRAM ARG...\n");
    return 2;
}

// The kernel takes a policy in one write only.
int policy_load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string policy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return fail(path);
    if (policy.empty()) {
        errno = ENODATA;
        return fail(path);
    }
    int fd = open(SELINUX_LOAD, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(SELINUX_LOAD);
    ssize_t n = write(fd, policy.data(), policy.size());
    int saved = errno;
    close(fd);
    errno = saved;
    if (n != static_cast<ssize_t>(policy.size())) return fail(std::string("load ") + path);
    return 0;
}

int policy_label(const char* list) {
    std::ifstream in(list);
    if (!in) return fail(list);
    int status = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string path, context;
        if (!(words >> path >> context)) continue;
        // A node that this machine does not make is no fault.
        if (lsetxattr(path.c_str(), "security.selinux", context.c_str(), context.size() + 1, 0) !=
                0 &&
            errno != ENOENT) {
            status = fail("label " + path + " " + context);
        }
    }
    return status;
}

// The Android ids the init scripts name.
bool policy_id(const std::string& name, unsigned* id) {
    static const struct {
        const char* name;
        unsigned id;
    } ids[] = {{"root", AID_ROOT},         {"system", AID_SYSTEM}, {"shell", AID_SHELL},
               {"readproc", AID_READPROC}, {"log", AID_LOG},       {"input", AID_INPUT},
               {"inet", AID_INET}};
    for (const auto& entry : ids) {
        if (name == entry.name) {
            *id = entry.id;
            return true;
        }
    }
    char* end = nullptr;
    unsigned long value = strtoul(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0') return false;
    *id = static_cast<unsigned>(value);
    return true;
}

struct policy_service {
    std::vector<std::string> command;
    unsigned uid = AID_ROOT;
    std::vector<unsigned> gids;
    bool capabilities = false;
};

// The service block of an init script: "service NAME PATH ARG..." and its indented options, up
// to the next section.
bool policy_read_service(const char* rc, const std::string& name, policy_service* service) {
    std::ifstream in(rc);
    bool inside = false, found = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') continue;
        bool section = line[0] != ' ' && line[0] != '\t';
        if (section) {
            std::string service_name;
            inside = word == "service" && (words >> service_name) && service_name == name;
            if (inside) {
                found = true;
                for (std::string arg; words >> arg;) service->command.push_back(arg);
            }
            continue;
        }
        if (!inside) continue;
        if (word == "user") {
            std::string user;
            words >> user;
            if (!policy_id(user, &service->uid)) return false;
        } else if (word == "group") {
            for (std::string group; words >> group;) {
                unsigned gid;
                if (!policy_id(group, &gid)) return false;
                service->gids.push_back(gid);
            }
        } else if (word == "capabilities") {
            service->capabilities = true;
        }
    }
    return found && !service->command.empty();
}

int policy_exec(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return fail("exec " + command[0]);
}

// The first group is the process's own, the others its supplementary groups; none leaves root's
// group, as init does.
int policy_become(unsigned uid, const std::vector<unsigned>& gids) {
    gid_t gid = gids.empty() ? AID_ROOT : gids[0];
    std::vector<gid_t> others;
    if (gids.size() > 1) others.assign(gids.begin() + 1, gids.end());
    if (setgroups(others.size(), others.data()) != 0) return fail("setgroups");
    if (setgid(gid) != 0) return fail("setgid");
    if (setuid(uid) != 0) return fail("setuid");
    return 0;
}

int policy_start(int argc, char** argv) {
    if (argc < 2) return usage();
    policy_service service;
    if (!policy_read_service(argv[0], argv[1], &service)) {
        errno = ENOENT;
        return fail(std::string(argv[0]) + ": service " + argv[1]);
    }
    // Kept capabilities would need the ambient set; the daemon's script names none.
    if (service.capabilities) {
        errno = ENOTSUP;
        return fail(std::string("service ") + argv[1] + ": capabilities");
    }
    if (argc > 2) {
        if (std::string(argv[2]) != "--" || argc < 4) return usage();
        service.command.assign(argv + 3, argv + argc);
    }
    // Android's init raises these for itself and everything it starts.
    const rlimit nice = {40, 40};
    if (setrlimit(RLIMIT_NICE, &nice) != 0) return fail("setrlimit nice");
    if (int status = policy_become(service.uid, service.gids)) return status;
    return policy_exec(service.command);
}

int policy_as(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--") return usage();
    unsigned uid;
    if (!policy_id(argv[1], &uid)) return usage();
    int fd = open(EXEC_CONTEXT, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(EXEC_CONTEXT);
    ssize_t n = write(fd, argv[0], strlen(argv[0]));
    close(fd);
    if (n != static_cast<ssize_t>(strlen(argv[0]))) return fail(std::string("domain ") + argv[0]);
    if (int status = policy_become(uid, {uid})) return status;
    return policy_exec(std::vector<std::string>(argv + 3, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "load" && argc == 3) return policy_load(argv[2]);
    if (command == "label" && argc == 3) return policy_label(argv[2]);
    if (command == "start") return policy_start(argc - 2, argv + 2);
    if (command == "as") return policy_as(argc - 2, argv + 2);
    return usage();
}
