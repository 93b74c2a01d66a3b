#include "app/inicio.hpp"

int main(int argc, char** argv) {
    return zafo::executar(argc, argv);
}
