/* The update program: one multi-call executable. */
#include "entry/update_defs.h"
#include "entry/update_entry.h"

int main(int argc, char **argv)
{
    return UPDATE_EXIT_STATUS(UPDATE_Main(argc, argv));
}
