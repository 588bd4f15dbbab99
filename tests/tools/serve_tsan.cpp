// Under ThreadSanitizer only, for the serve tests' HTTP client: cpp-httplib comes compiled and is not
// instrumented, so its own statics and buffers look unordered to the sanitizer. A report with one of its
// frames is passed over (only the serve tests' client threads have such frames in this program).
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
