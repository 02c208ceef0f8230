// SPDX-License-Identifier: Apache-2.0
// Where the host platform's stand-ins keep their state on a bench: the directory named by the
// environment variable RCKEYD_BENCH, and their files in it. The bench's own files are its
// business (host/bench/bench_protocol.h, which takes these from here); with the variable unset
// the stand-ins keep nothing.
//
//   vendor.log      every call of the vendor libraries (host/platform/vendor/README.md)
//   vendor.fail     the results the vendor calls are to give
//   properties      the property store, lines "name=value"
//   properties.log  every property read
//   access.log      every access the box's policy must allow, as the process that made it
//                   saw it (access_record.h)
//   binder/         the binder's service folder (HOST_BINDER_DIR), one socket per service
#pragma once

#define BENCH_ENV "RCKEYD_BENCH"

#define BENCH_VENDOR_LOG "vendor.log"
#define BENCH_VENDOR_FAIL "vendor.fail"
#define BENCH_PROPERTIES "properties"
#define BENCH_PROPERTIES_LOG "properties.log"
#define BENCH_ACCESS_LOG "access.log"
#define BENCH_BINDER_DIR "binder"
