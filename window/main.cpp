#include "application.h"

int main(int argc, char** argv) {
    return runVarnolt(argc, argv);
}
