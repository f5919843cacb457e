// brenna's entry point. For now it only loads vellum (whose static
// initializers register the library's message ids) and exits 0; the front
// end's framework replaces this.
int main() { return 0; }
