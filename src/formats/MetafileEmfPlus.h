// EMF+ records (the GDI+ drawing that travels in EMF comments), played for files that carry no GDI
// drawing of their own beside them.
#pragma once

#include "MetafileDevice.h"
#include "MetafileRenderer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TEmfPlusPlayer {
public:
    explicit TEmfPlusPlayer(TMetafileRenderer& renderer);
    ~TEmfPlusPlayer();
    // The EMF+ records of one comment record.
    void Records(const uint8_t* data, size_t size);

private:
    struct TState;
    // One EMF+ record: its type, its flags and a reader over its data.
    struct TPlusRecord;
    // Dispatches to the handlers of each kind.
    void Record(uint16_t type, uint16_t flags, const uint8_t* data, size_t size);
    // Objects, whole or in parts over several records.
    void ObjectRecord(TPlusRecord& record, const uint8_t* data, size_t size);
    void FillRecord(TPlusRecord& record);
    void DrawRecord(TPlusRecord& record);
    void ImageRecord(TPlusRecord& record);
    void StringRecord(TPlusRecord& record);
    void DriverStringRecord(TPlusRecord& record);
    // Save and restore, containers.
    void StateRecord(TPlusRecord& record);
    void TransformRecord(TPlusRecord& record);
    void ClipRecord(TPlusRecord& record);
    void ReadObject(uint16_t flags, const uint8_t* data, size_t size);
    // World units to target pixels: the world transform, the page unit and scale, the reference device.
    TMfXform ToTarget() const;
    TMfPath Map(const TMfPath& world) const;
    // A brush of the object table, or the colour itself when direct.
    bool BrushOf(bool direct, uint32_t id, TMfBrush& brush) const;
    void Fill(const TMfPath& world, bool direct, uint32_t brushId, bool winding);
    void Stroke(const TMfPath& world, uint32_t penId);
    void Text(const std::u16string& text, uint32_t fontId, bool direct, uint32_t brushId, double x, double y, int align,
              const std::vector<TMfPoint>* positions);
    void Image(uint32_t id, const double src[4], int srcUnit, const TMfPoint to[3]);

    TMetafileRenderer& FRenderer;
    std::unique_ptr<TState> FState;
};
