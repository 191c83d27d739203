// The library starts itself when it is loaded. It also stops itself when it is unloaded or the
// program exits: otherwise its threads would run on in code that is no longer mapped, or while
// the program's static objects are being destroyed. The research layer keeps its own state in
// objects that are never destroyed, so the stop finds them whole whichever static object goes
// first.
#include "research/qalvo.h"

namespace {

class IrvosResearchInitializer {
public:
    IrvosResearchInitializer() { (void)qalvo_initialize(); }
    ~IrvosResearchInitializer() { (void)qalvo_terminate(); }
    IrvosResearchInitializer(const IrvosResearchInitializer&) = delete;
    IrvosResearchInitializer& operator=(const IrvosResearchInitializer&) = delete;
};

const IrvosResearchInitializer initializer;

}  // namespace
