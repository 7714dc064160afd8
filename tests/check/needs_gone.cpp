// A library that needs another one, which the build removes.
extern "C" int ibapicheck_gone();
extern "C" int ibapicheck_needs_gone() { return ibapicheck_gone(); }
