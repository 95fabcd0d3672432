// A program that only carries a version resource (VersionFixture.rc).
int main() { return 0; }
