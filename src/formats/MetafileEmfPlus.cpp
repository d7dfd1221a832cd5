#include "MetafileEmfPlus.h"

#include "MetafileRenderer.h"

struct TEmfPlusPlayer::TState {
};

TEmfPlusPlayer::TEmfPlusPlayer(TMetafileRenderer& renderer) : FRenderer(renderer), FState(std::make_unique<TState>()) {}

TEmfPlusPlayer::~TEmfPlusPlayer() = default;

void TEmfPlusPlayer::Records(const uint8_t*, size_t)
{
}
