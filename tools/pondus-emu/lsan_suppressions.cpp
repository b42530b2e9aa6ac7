// Built into pondus-emu when it is built with the sanitizers: LeakSanitizer asks for these
// suppressions at exit, so a sanitized pondus-emu run by hand exits clean without any
// LSAN_OPTIONS. Unicorn 2.0.1 leaks one small block from its code-invalidation path on stores to
// RAM (tb_invalidate_phys_page_fast); that memory is not the emulator's. The table of the
// suppressions used is not printed either: a clean run says nothing on stderr.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_options();

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
