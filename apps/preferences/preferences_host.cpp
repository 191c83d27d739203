/*
 * Checks a pane plug-in's path, then the folder that holds it, then the file itself, and only
 * after that lets Qt load the file and run its code. The first step that fails ends the load, with
 * a sentence for the user in the result and a null pane. A loaded pane goes on to the window
 * function, which puts the view in place and shows it before the pane is told.
 */
#include "apps/preferences/preferences_host.h"

#include <QWidget>

#include "platform/plugins/plugin_files.h"

namespace irvos::preferences {

namespace {

std::string cannotLoad(const std::filesystem::path& path, const std::string& reason) {
    return "The preference pane " + path.string() + " cannot be loaded: " + reason;
}

}  // namespace

LoadedPane loadPreferencePane(const std::filesystem::path& path, QPluginLoader& loader) {
    LoadedPane loaded;
    if (!path.is_absolute()) {
        loaded.error = cannotLoad(path, "its path is not absolute");
        return loaded;
    }
    // The loader opens the file by name: the name and the folder that holds it are checked
    // with every link resolved, so that only the owner could swap the file afterwards.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error) {
        loaded.error = cannotLoad(path, error.message());
        return loaded;
    }
    const plugins::Opened folder = plugins::open_folder(file.parent_path().c_str());
    if (folder.access != plugins::Access::kOpened) {
        // A refusal's reason completes the sentence after "is" by itself; any other failure's
        // reason follows "not usable: ".
        loaded.error = cannotLoad(path, "its folder " + file.parent_path().string() + " is " +
                                            (folder.access == plugins::Access::kRefused ? "" : "not usable: ") +
                                            folder.reason);
        return loaded;
    }
    const plugins::Opened opened = plugins::open_file(folder.descriptor.get(), file.filename().c_str());
    if (opened.access != plugins::Access::kOpened) {
        loaded.error = cannotLoad(path, opened.reason);
        return loaded;
    }
    // Qt gets the resolved path that was checked, so a link in the given path that changes later
    // has no effect.
    loader.setFileName(QString::fromStdString(file.string()));
    QObject* root = loader.instance();
    if (root == nullptr) {
        loaded.error = cannotLoad(path, loader.errorString().toStdString());
        return loaded;
    }
    loaded.pane = qobject_cast<PreferencePane*>(root);
    if (loaded.pane == nullptr) {
        loaded.error = cannotLoad(path, "it holds no preference pane");
        loader.unload();
    }
    return loaded;
}

std::unique_ptr<QMainWindow> showPreferencePane(PreferencePane& pane) {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle("Irvos Preferences");
    QWidget* view = pane.mainView();
    window->setCentralWidget(view);
    // The larger of size and hint in each direction: a 640x300 view with a hint of 500x400 gives
    // 640x400.
    window->resize(view->size().expandedTo(view->sizeHint()));
    window->show();
    pane.mainViewDidLoad();
    return window;
}

}  // namespace irvos::preferences
