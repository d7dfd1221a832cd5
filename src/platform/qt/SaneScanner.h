// TSaneScanner: the scanner component over SANE, the scanner interface of Linux desktops. The library is
// loaded when the first acquisition asks for it (a system without it has no scanner, not a broken
// program); the transfer runs on a worker thread and its events come back on the GUI thread.
#pragma once

#include "platform/services/ScannerService.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;
class QTimer;

class TSaneScanner : public TScannerComponent {
public:
    TSaneScanner();
    ~TSaneScanner() override;
    TSaneScanner(const TSaneScanner&) = delete;
    TSaneScanner& operator=(const TSaneScanner&) = delete;

    bool LoadLibrary() override;
    bool LoadSourceManager() override;
    int SelectSource() override;
    const std::vector<TScanSource>& Sources() const override { return FSources; }
    bool EnableSource(int index) override;
    bool Transferring() const override { return FWorker.joinable(); }
    void CancelTransfer() override;

    struct TApi;

private:
    struct TResult;
    void StartTransfer();
    void Transfer();
    void TransferEnded(std::shared_ptr<TResult> result);
    void CloseSource();
    static int64_t Now();
    bool Settled() const;
    void SettleAfterStart();

    std::unique_ptr<TApi> FApi;
    bool FManagerOpen = false;
    std::vector<TScanSource> FSources;
    void* FHandle = nullptr;
    int FSourceIndex = -1;
    std::string FSourceName; // read by the worker: the list may be read again meanwhile
    int FPage = 0;
    std::thread FWorker;
    std::atomic<bool> FCancelRequested{false};
    // A cancel from the GUI thread and the worker's return to idle never cross.
    std::mutex FCancelLock;
    bool FDeviceBusy = false;
    // When the device's last start returned (steady clock, milliseconds); 0 before it.
    std::atomic<int64_t> FStartedAt{0};
    std::atomic<int64_t> FReceived{0};
    std::atomic<int64_t> FExpected{0};
    // Lives on the GUI thread: the worker's results are queued to it, its timer reports the progress.
    std::unique_ptr<QObject> FContext;
    QTimer* FProgressTimer = nullptr;
};
