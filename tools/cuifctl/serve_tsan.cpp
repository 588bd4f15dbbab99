// Under ThreadSanitizer only. cpp-httplib comes compiled (Debian's libcpp-httplib.so) and is not
// instrumented: the sanitizer sees its copies and compares but none of the ordering around them, and
// would call them races. Its calls are left out of the checks; the tool's own code is checked in full.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
