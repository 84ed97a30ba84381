// Writes the rendered legal documents (LEGAL.md and LEGAL_<code>.md) into the packaged legal
// folder, from the same document model the program shows, so that the texts exist only once.
// Usage: clipwise_write_legal_docs <folder>

#include <exception>
#include <iostream>

#include "core/legal/legal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: clipwise_write_legal_docs <folder>\n";
        return 2;
    }
    try {
        clipwise::legal::write_packaged_documents(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "clipwise_write_legal_docs: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
