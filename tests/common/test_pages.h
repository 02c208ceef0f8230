// SPDX-License-Identifier: Apache-2.0
// Memory that ends where a page no one may read begins, so that a read one byte too far faults
// instead of passing unseen.
#pragma once

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

class GuardPage {
  public:
    GuardPage() : page_(size_t(sysconf(_SC_PAGESIZE))) {
        void* pages =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        pages_ = static_cast<char*>(pages);
        if (mprotect(pages_ + page_, page_, PROT_NONE) != 0) {
            munmap(pages_, 2 * page_);
            pages_ = nullptr;
        }
    }
    ~GuardPage() {
        if (pages_ != nullptr) munmap(pages_, 2 * page_);
    }
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;

    bool ok() const { return pages_ != nullptr; }
    // The last size readable bytes.
    char* last(size_t size) { return pages_ + page_ - size; }
    // A copy of text whose NUL is the last readable byte.
    char* at_end(const char* text) {
        size_t size = strlen(text) + 1;
        return static_cast<char*>(memcpy(last(size), text, size));
    }

  private:
    size_t page_;
    char* pages_ = nullptr;
};
