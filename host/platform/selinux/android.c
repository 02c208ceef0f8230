// SPDX-License-Identifier: Apache-2.0
#define _GNU_SOURCE
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <selinux/android.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// Where each partition keeps its service_contexts, system first.
static const char* const k_service_contexts[] = {
    "/system/etc/selinux/plat_service_contexts",
    "/product/etc/selinux/product_service_contexts",
    "/vendor/etc/selinux/vendor_service_contexts",
    "/odm/etc/selinux/odm_service_contexts",
};

// Appends the lines of each file to OUT: those naming a service when WILDCARD is 0, else the
// catch-all "*" ones. Returns how many files could be read.
static int service_contexts_copy(FILE* out, int wildcard) {
    int files = 0;
    char* line = NULL;
    size_t size = 0;
    for (size_t i = 0; i < sizeof(k_service_contexts) / sizeof(k_service_contexts[0]); i++) {
        FILE* in = fopen(k_service_contexts[i], "re");
        if (in == NULL) continue;
        ssize_t length;
        while ((length = getline(&line, &size, in)) > 0) {
            const char* name = line + strspn(line, " \t");
            int is_wildcard = name[0] == '*' && (name[1] == ' ' || name[1] == '\t');
            if (is_wildcard == wildcard) {
                fputs(line, out);
                if (line[length - 1] != '\n') fputc('\n', out);
            }
        }
        fclose(in);
        files++;
    }
    free(line);
    return files;
}

// Debian's libselinux has no service backend; its media backend reads the same lines ("NAME
// CONTEXT", "*" for any name) and takes the first that matches. So the partitions' files go
// into one in memory, every "*" line after the names, as a name given anywhere is meant to
// win over the catch-all.
struct selabel_handle* selinux_android_service_context_handle(void) {
    int all = memfd_create("service_contexts", MFD_CLOEXEC);
    FILE* out = all >= 0 ? fdopen(all, "w") : NULL;
    if (out == NULL) {
        if (all >= 0) close(all);
        __android_log_print(ANDROID_LOG_ERROR, "SELinux", "service_contexts: %s", strerror(errno));
        return NULL;
    }
    int found = service_contexts_copy(out, 0);
    service_contexts_copy(out, 1);
    struct selabel_handle* handle = NULL;
    if (fflush(out) == 0 && found > 0) {
        char path[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", all);
        struct selinux_opt options[] = {{SELABEL_OPT_PATH, path}};
        handle = selabel_open(SELABEL_CTX_MEDIA, options, 1);
    }
    if (handle == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, "SELinux", "no service_contexts could be read");
    }
    fclose(out);
    return handle;
}

int selinux_log_callback(int type, const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    int priority = type == SELINUX_ERROR     ? ANDROID_LOG_ERROR
                   : type == SELINUX_WARNING ? ANDROID_LOG_WARN
                   : type == SELINUX_INFO    ? ANDROID_LOG_INFO
                                             : ANDROID_LOG_WARN;
    __android_log_write(priority, "SELinux", line);
    if (type == SELINUX_AVC) {
        int kmsg = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
        if (kmsg >= 0) {
            size_t length = strlen(line);
            dprintf(kmsg, "servicemanager: %s%s", line,
                    length > 0 && line[length - 1] == '\n' ? "" : "\n");
            close(kmsg);
        }
    }
    return 0;
}
