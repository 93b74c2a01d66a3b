/*
 * Turns the command-line arguments, without the program name, into a call to the command-line
 * runner, and reports any escaping std::exception as "erro:" on stderr with exit status 1.
 */
#include "cli.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return zafo::backend::executar_cli(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "erro: " << e.what() << "\n";
        return 1;
    }
}
