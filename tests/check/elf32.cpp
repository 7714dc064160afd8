// A 32-bit library, for a 64-bit program to fail to load.
extern "C" int ibapicheck_elf32() { return 32; }
