// The load step's decodes: ahead of time for the neighbours of the shown entry, and in the background
// for a file that takes long, so that the user can move on before it is done. What is loaded and shown,
// and the browsing state, stay those of the load step; only when the decoding happens changes.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "FolderScan.h"

#include "display/ImageColorizer.h"
#include "platform/graphics/Picture.h"

#include <utility>

bool TPrincipalForm::MovesOn(THandler handler)
{
    // Commands that choose another entry: the picture still being decoded is no longer wanted.
    static const THandler moves[] = {&TPrincipalForm::PremierClick,  &TPrincipalForm::PrecedentClick, &TPrincipalForm::SuivantClick,
                                     &TPrincipalForm::DernierClick,  &TPrincipalForm::Reculer1Click,  &TPrincipalForm::Avancer1Click,
                                     &TPrincipalForm::LoadSelection, &TPrincipalForm::LoadSelectionInBackground};
    for (THandler h : moves)
        if (h == handler)
            return true;
    return false;
}

void TPrincipalForm::LoadPicture(const std::string& path)
{
    std::shared_ptr<TLoadJob> job = std::exchange(FReadyJob, nullptr);
    bool ahead = FReadyAhead;
    if (job && job->Path != path)
        job.reset();
    if (!job) {
        job = FLoader->TakeAhead(path);
        ahead = job != nullptr;
    }
    if (job) {
        job->WaitFor(-1);
        // Used only while the file is still the one decoded; a failure seen ahead is not trusted.
        const TFileStamp stamp = job->Stamp();
        if (stamp.Size >= 0 && stamp == TFileStamp::Of(path) && !(ahead && job->Failed()))
            if (std::unique_ptr<TGraphic> graphic = job->Take()) {
                Image1->Picture().TakeGraphic(std::move(graphic));
                return;
            }
    }
    Image1->Picture().LoadFromFile(path);
}

void TPrincipalForm::LoadSelectionInBackground()
{
    CancelPendingLoad();
    if (FileListBox1->ItemIndex() < 0 || FLoadWait < 0) {
        FileListBox1Click();
        return;
    }
    const std::string path = FileListBox1->FileName();
    std::shared_ptr<TLoadJob> job = FLoader->TakeAhead(path);
    const bool ahead = job != nullptr;
    if (!job)
        job = FLoader->Start(path);
    if (job->WaitFor(FLoadWait)) {
        FReadyJob = job;
        FReadyAhead = ahead;
        FileListBox1Click();
        return;
    }
    // The picture takes long: the window goes on and the load step ends when it is decoded, unless the
    // user moves on first. The load step has begun: the shown file is no longer known.
    FileEdit.clear();
    FPendingJob = job;
    FPendingAhead = ahead;
    const bool waiting = job->SetOnDone([this, job] {
        QMetaObject::invokeMethod(
            this, [this, job] {
                if (FPendingJob == job)
                    Run(&TPrincipalForm::FinishPendingLoad);
            },
            Qt::QueuedConnection);
    });
    if (!waiting)
        FinishPendingLoad();
}

void TPrincipalForm::FinishPendingLoad()
{
    if (!FPendingJob)
        return;
    FReadyJob = std::exchange(FPendingJob, nullptr);
    FReadyAhead = FPendingAhead;
    FileListBox1Click();
}

void TPrincipalForm::CancelPendingLoad()
{
    if (FPendingJob) {
        FPendingJob->Cancel();
        FPendingJob.reset();
    }
}

void TPrincipalForm::LookAhead()
{
    std::vector<std::string> paths;
    const int index = FileListBox1->ItemIndex(), count = FileListBox1->Count();
    if (index >= 0 && FLookAheadOn) {
        // Forward first: it is where the user goes most.
        if (index + 1 < count)
            paths.push_back(JoinPath(FileListBox1->Directory(), FileListBox1->Item(index + 1)));
        if (index > 0)
            paths.push_back(JoinPath(FileListBox1->Directory(), FileListBox1->Item(index - 1)));
    }
    FLoader->Ahead(paths);
}

void TPrincipalForm::SetLookAhead(bool on)
{
    FLookAheadOn = on;
    LookAhead();
}

std::vector<std::string> TPrincipalForm::LookAheadPaths() const
{
    return FLoader ? FLoader->AheadPaths() : std::vector<std::string>();
}

bool TPrincipalForm::LoadsWorking()
{
    return FLoader && FLoader->Working();
}

void TPrincipalForm::StopLoading()
{
    CancelPendingLoad();
    FReadyJob.reset();
    FLoader.reset();
}
