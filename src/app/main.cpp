// Entry point: the run sequence owns the process.
int main() { return 1; }
