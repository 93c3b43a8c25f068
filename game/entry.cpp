/*
 * entry.cpp -- the program's entry; everything else is in the shell.
 */
#include "game/nargol.h"

int main(int argc, char **argv)
{
    return shell_main(argc, argv);
}
