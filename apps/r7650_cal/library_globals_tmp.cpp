// Stand-ins until the bus layer defines the library's globals.
__attribute__((weak)) int debug = 0;
__attribute__((weak)) char buf[300] = "";
