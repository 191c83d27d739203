// How the framework shows a message to the user. The framework has no user interface of its
// own: an application installs a presenter that shows a modal alert and returns when the user
// has dismissed it (the Qt apps: a QMessageBox). Without one, the message goes to the system
// log.
#pragma once

#include <functional>
#include <string>

namespace irvos::common {

using AlertPresenter = std::function<void(const std::string& message)>;

// Installs `presenter` for the whole process (an empty one removes it).
void set_alert_presenter(AlertPresenter presenter);

// Shows `message` with the installed presenter, on the calling thread.
void present_alert(const std::string& message);

}  // namespace irvos::common
