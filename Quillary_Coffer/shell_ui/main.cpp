// The Quillary Coffer desktop agent.
#include "shell_ui/app/QNAgentApp.h"

int main(int argc, char** argv) {
    return qnRunAgent(argc, argv);
}
