#include "profiles/ui/VelmoraProgram.h"

int main(int argc, char** argv) { return velmora::UruchomVelmora(argc, argv); }
