/* Built and run at configure time to learn whether this machine can run a
   32-bit x86 program directly. */
int main(void) { return sizeof(void *) == 4 ? 0 : 1; }
