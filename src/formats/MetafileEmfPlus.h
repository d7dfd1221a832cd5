// EMF+ records (the GDI+ drawing that travels in EMF comments), played for files that carry no GDI
// drawing of their own beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TMetafileRenderer;

class TEmfPlusPlayer {
public:
    explicit TEmfPlusPlayer(TMetafileRenderer& renderer);
    ~TEmfPlusPlayer();
    // The EMF+ records of one comment record.
    void Records(const uint8_t* data, size_t size);

private:
    struct TState;
    TMetafileRenderer& FRenderer;
    std::unique_ptr<TState> FState;
};
