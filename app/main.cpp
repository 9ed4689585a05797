#include "app/shell.h"

int main(int argc, char** argv) { return korvan_main(argc, argv); }
