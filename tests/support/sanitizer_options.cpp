// Built into the sanitizer build of rc only. Leak checking at exit needs /proc and ptrace
// inside the fixture root, which the sandbox does not give a boot run; leaks are looked for
// by the fuzz targets and the unit tests instead. Everything else the sanitizers find ends
// the run with its report on standard error.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
