/*
 * Turns a flow argument into step settings: flowLetters drops the leading character and parse
 * reads the rest. Both split on grapheme boundaries, so a letter with a combining accent is one
 * character and matches no flow letter.
 */
#include "apps/config/flow_config.h"

#include <QString>
#include <QTextBoundaryFinder>

#include "apps/config/app_log.h"

namespace irvos::config {

std::optional<FlowConfig> FlowConfig::parse(const std::string& flow) {
    FlowConfig config;
    const QString text = QString::fromStdString(flow);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Empty text yields -1 at once, so the defaults are returned: no steps.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString letter = text.mid(start, end - start);
        start = end;
        if (letter == QLatin1String("S")) {
            config.displaySetup = true;
        } else if (letter == QLatin1String("N")) {
            config.createNewProfile = true;
            config.calibrate = 3;
        } else if (letter == QLatin1String("C")) {
            // Touches only the wave count: "GC" keeps the guest flag but calibrates with 3 waves.
            config.calibrate = 3;
        } else if (letter == QLatin1String("G")) {
            config.guestProfile = true;
            config.calibrate = 2;
        } else if (letter == QLatin1String("T")) {
            config.testTracking = true;
        } else {
            appLog("Unexpected argument encountered " + flow + ". Terminating gracefully.");
            return std::nullopt;
        }
    }
    return config;
}

std::string flowLetters(const std::string& argument) {
    const QString text = QString::fromStdString(argument);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype first = graphemes.toNextBoundary();
    // "-NT" has its first boundary at 1, leaving "NT"; an empty argument gives -1.
    return first <= 0 ? std::string() : text.mid(first).toStdString();
}

}  // namespace irvos::config
