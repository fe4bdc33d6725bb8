/*
 * Shows a file chooser by running the dialog program on a detached thread and turns its exit
 * status and output into one result. ShowFileDialogAsync copies the texts into a DialogRequest,
 * because the caller's strings may be gone before RunDialog reads them. RunDialog then owns the
 * request and frees it after calling done, and a chosen path points into its local output, so it
 * ends with the call.
 */
#include "platform/file_dialogs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/launch.h"

namespace Platform {

namespace {

struct DialogRequest {
    FileDialogKind kind;
    std::string title;
    std::string start_folder;
    FileDialogDone done;
    void* context;
};

void CollectOutput(void* context, char const* data, usize size) {
    static_cast<std::string*>(context)->append(data, size);
}

void* RunDialog(void* argument) {
    auto* request = static_cast<DialogRequest*>(argument);
    // The texts are single arguments of their own; the dialog program reads them as data.
    std::string title = "--title=" + request->title;
    std::string folder = request->start_folder;
    if (folder.empty() || folder.back() != '/') folder += '/'; // a folder to start in, not a file name
    std::string filename = "--filename=" + folder;
    // Six arguments at most, for SaveFile, and the closing null.
    char const* argv[8];
    int n = 0;
    argv[n++] = k_file_dialog_program;
    argv[n++] = "--file-selection";
    argv[n++] = title.c_str();
    argv[n++] = filename.c_str();
    if (request->kind == FileDialogKind::SaveFile) {
        argv[n++] = "--save";
        argv[n++] = "--confirm-overwrite";
    }
    if (request->kind == FileDialogKind::OpenFolder) argv[n++] = "--directory";
    argv[n] = nullptr;

    std::string output;
    int status = RunProgram(argv, nullptr, 0, CollectOutput, &output, 0);
    // The dialog program ends the path with a newline, which is not part of it.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (status == k_run_not_started)
        request->done(request->context, FileDialogResult::Unavailable, nullptr);
    else if (status == 0 && !output.empty())
        request->done(request->context, FileDialogResult::Chosen, output.c_str());
    else
        request->done(request->context, FileDialogResult::Cancelled, nullptr);
    delete request;
    return nullptr;
}

} // namespace

void ShowFileDialogAsync(FileDialogKind kind, char const* title, char const* start_folder,
                         FileDialogDone done, void* context) {
    auto* request =
        new DialogRequest{kind, title ? title : "", start_folder ? start_folder : "", done, context};
    // The request passes to RunDialog only if the thread starts; otherwise it is freed here.
    if (!StartDetachedThread(RunDialog, request)) {
        delete request;
        done(context, FileDialogResult::Unavailable, nullptr);
    }
}

} // namespace Platform
