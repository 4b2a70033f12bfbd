#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kProgramName = "Velmora助手";

void printHelp() {
    std::printf(
        "%s %s — broadcasts marketplace offers with the marketer's affiliate links\n"
        "\n"
        "Usage: velmora [--version] [--help]\n"
        "\n"
        "  --version  print the program version and exit\n"
        "  --help     print this help and exit\n",
        kProgramName, VELMORA_APP_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", kProgramName, VELMORA_APP_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        std::fprintf(stderr, "velmora: unknown option %s (see --help)\n", argv[i]);
        return 2;
    }
    // The main window arrives with the application spine; until then the
    // program only describes itself.
    printHelp();
    return 0;
}
