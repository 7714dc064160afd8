// A library that the test library depends on; the build removes it again, so that loading the
// dependent one fails for want of it.
extern "C" int ibapicheck_gone() { return 1; }
