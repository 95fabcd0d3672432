/*
 * Hands the command line and PodlaczAktualizacje to UruchomVelmora, whose result becomes the exit
 * code.
 */
#include "profiles/ui/VelmoraProgram.h"
#include "update/ui/PodlaczAktualizacje.h"

int main(int argc, char** argv) { return velmora::UruchomVelmora(argc, argv, velmora::PodlaczAktualizacje); }
