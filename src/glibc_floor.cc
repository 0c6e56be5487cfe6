// The portable build only (cmake/portable.cmake): log and pow at the
// versions of glibc's first x86-64 release.
//
// glibc 2.29 gave log and pow new versions (the same results, without the
// old error-handling modes), and a program linked against 2.29 or later
// binds those, so it would not start on 2.28; ICU, linked in, calls both
// (putil). The executable is linked with -Wl,--wrap=log,--wrap=pow: every
// call of log or pow in it comes here instead and goes on to
// log@GLIBC_2.2.5 and pow@GLIBC_2.2.5, which every glibc keeps.
extern "C" {

double wh_log_2_2_5(double x);
double wh_pow_2_2_5(double x, double y);
__asm__(".symver wh_log_2_2_5, log@GLIBC_2.2.5");
__asm__(".symver wh_pow_2_2_5, pow@GLIBC_2.2.5");

double __wrap_log(double x) { return wh_log_2_2_5(x); }
double __wrap_pow(double x, double y) { return wh_pow_2_2_5(x, y); }

}  // extern "C"
