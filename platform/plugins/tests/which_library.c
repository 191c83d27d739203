/* A library that answers which of two builds it is. */
int which_library(void);
int which_library(void) { return WHICH_LIBRARY; }
