/* Placeholder until the flash functions exist. */
#include <stdio.h>
int main(void)
{
    fputs("rig_flash: nothing here yet\n", stderr);
    return 1;
}
