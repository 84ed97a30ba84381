/*
 * Launches a program through QProcess and lets it run on by itself. Arguments travel as a list, so
 * one containing spaces stays a single argument without quoting.
 */
#include "core/base/platform_open.h"

#include <QProcess>
#include <QStringList>

#include "core/base/errors.h"
#include "core/base/platform.h"

namespace clipwise::platform {

void start_detached(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(to_qstring(program));
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    process.setArguments(list);
    // With all three streams on the null device, the started program neither reads this program's
    // input nor mixes its output into it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        throw Error(process.errorString().toStdString());
    }
}

}  // namespace clipwise::platform
