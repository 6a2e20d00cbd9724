/* Names that the library uses inside: a program that links the archive may have its own. */
int filter_text(void) { return 1; }
int start_output(void) { return 2; }
int report_warning(void) { return 3; }
