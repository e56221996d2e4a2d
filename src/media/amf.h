// AMF0 values (with the AMF3 byte array) encoded into and decoded from a CFlashStream.
// Plain owned values used by one thread at a time. Encode writes the type byte and the payload;
// Decode reads the payload only (the caller has read the type byte), unless told otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rvresult.h"
#include "media/flashstream.h"

enum AmfType : int32_t {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_MOVIECLIP = 4,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_REFERENCE = 7,
    AMF_ECMA_ARRAY = 8,
    AMF_OBJECT_END = 9,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
    AMF_UNSUPPORTED = 13,
    AMF_RECORDSET = 14,
    AMF_XML_DOCUMENT = 15,
    AMF_CLASS_OBJECT = 16,
    AMF_AMF3 = 17,
};

class CAmfType {
public:
    explicit CAmfType(AmfType type) : m_type(type) {}
    virtual ~CAmfType() = default;
    CAmfType(const CAmfType&) = delete;
    CAmfType& operator=(const CAmfType&) = delete;

    virtual RvResult Encode(CFlashStream& stream);
    virtual uint32_t GetEncodeLen();
    virtual RvResult Decode(CFlashStream& stream);

    // Pointer forms used by the command builders of the live clients.
    RvResult Encode(CFlashStream* stream) {
        return stream ? Encode(*stream) : RV_ERROR_INVALID_ARG;
    }
    RvResult Decode(CFlashStream* stream) {
        return stream ? Decode(*stream) : RV_ERROR_INVALID_ARG;
    }
    uint32_t GetLength() { return GetEncodeLen(); }

    AmfType GetType() const { return m_type; }
    // The null value is sent as 5 (null) or 6 (undefined).
    void SetType(AmfType type) { m_type = type; }

protected:
    AmfType m_type;
};

class CAmfNumber : public CAmfType {
public:
    CAmfNumber() : CAmfType(AMF_NUMBER) {}
    explicit CAmfNumber(double value) : CAmfType(AMF_NUMBER), m_value(value) {}
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override { return 9; }
    RvResult Decode(CFlashStream& stream) override;
    double GetValue() const { return m_value; }
    void SetValue(double value) { m_value = value; }

private:
    double m_value = 0;
};

class CAmfBoolean : public CAmfType {
public:
    CAmfBoolean() : CAmfType(AMF_BOOLEAN) {}
    explicit CAmfBoolean(uint8_t value) : CAmfType(AMF_BOOLEAN), m_value(value) {}
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override { return 2; }
    RvResult Decode(CFlashStream& stream) override;
    uint8_t GetValue() const { return m_value; }

private:
    uint8_t m_value = 0;
};

class CAmfString : public CAmfType {
public:
    // Empty, to decode into: type 12 when long, else 2; the type byte is not read.
    explicit CAmfString(uint8_t isLong);
    // From a text, with its own type byte; switched to the long form above 65535 bytes.
    CAmfString(const std::string& text, uint8_t isLong);
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override;
    RvResult Decode(CFlashStream& stream) override;

    const std::string& GetString() const { return m_text; }
    void SetOwnTypeByte(uint8_t own) { m_ownType = own; }
    uint8_t IsLong() const { return m_long; }

protected:
    uint8_t m_long = 0;
    uint8_t m_ownType = 0;
    std::string m_text;
};

class CAmfMovieClip : public CAmfString {
public:
    CAmfMovieClip() : CAmfString(uint8_t(0)) { m_type = AMF_MOVIECLIP; }
    explicit CAmfMovieClip(const std::string& text) : CAmfString(text, 0) {
        m_type = AMF_MOVIECLIP;
    }
};

class CAmfNull : public CAmfType {
public:
    explicit CAmfNull(AmfType type = AMF_NULL) : CAmfType(type) {}
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Decode(CFlashStream&) override { return RV_OK; }
};

class CAmfReference : public CAmfType {
public:
    CAmfReference() : CAmfType(AMF_REFERENCE) {}
    explicit CAmfReference(uint16_t index) : CAmfType(AMF_REFERENCE), m_index(index) {}
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override { return 3; }
    RvResult Decode(CFlashStream& stream) override;
    uint16_t GetValue() const { return m_index; }

private:
    uint16_t m_index = 0;
};

class CAmfDate : public CAmfType {
public:
    CAmfDate() : CAmfType(AMF_DATE) {}
    CAmfDate(double ms, uint16_t zone) : CAmfType(AMF_DATE), m_ms(ms), m_zone(zone) {}
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override { return 11; }
    RvResult Decode(CFlashStream& stream) override;
    double GetValue() const { return m_ms; }
    uint16_t GetTimeZone() const { return m_zone; }

private:
    double m_ms = 0;
    uint16_t m_zone = 0;
};

// One property of an object or array: the name (this string) and an owned value (null for
// null and undefined).
class CAmfSimpleKeyValue : public CAmfString {
public:
    explicit CAmfSimpleKeyValue(uint8_t ownTypeByte);
    CAmfSimpleKeyValue(const std::string& name, CAmfType* value, uint8_t ownTypeByte);
    ~CAmfSimpleKeyValue() override;
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override;
    RvResult Decode(CFlashStream& stream) override;

    const std::string& GetKey() const { return m_text; }
    CAmfType* GetValue() const { return m_value; }

private:
    CAmfType* m_value = nullptr;
};

typedef std::vector<CAmfSimpleKeyValue*> CAmfProperties;

class CAmfSimpleObject : public CAmfType {
public:
    CAmfSimpleObject(uint8_t ownTypeByte, AmfType type);
    ~CAmfSimpleObject() override;
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override;
    RvResult Decode(CFlashStream& stream) override;

    void Set(const std::string& name, CAmfType* value);
    void SetString(const std::string& name, const std::string& text);
    void SetNumber(const std::string& name, double value);
    void SetBoolean(const std::string& name, uint8_t value);
    // The first property of that name; null when there is none or its value is null.
    CAmfType* GetValue(const std::string& name) const;

    const CAmfProperties& GetProperties() const { return m_props; }
    const std::string& GetClassName() const { return m_className.GetString(); }

private:
    uint8_t m_ownType;
    CAmfString m_className{uint8_t(0)};
    CAmfProperties m_props;
};

class CAmfECMAArray : public CAmfType {
public:
    explicit CAmfECMAArray(uint32_t count);
    ~CAmfECMAArray() override;
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override;
    RvResult Decode(CFlashStream& stream) override;

    void Set(const std::string& name, CAmfType* value);
    void Set(const std::string& name, const std::string& text);
    void Set(const std::string& name, double value);
    void SetBoolean(const std::string& name, uint8_t value);
    CAmfType* GetValue(const std::string& name) const;

    uint32_t GetCount() const { return m_count; }
    const CAmfProperties& GetProperties() const { return m_props; }

private:
    uint32_t m_count;
    CAmfProperties m_props;
};

class CAmf3ByteArray : public CAmfType {
public:
    CAmf3ByteArray() : CAmfType(AMF_AMF3) {}
    // copy set: an owned copy of the bytes; clear: the caller's memory, never freed here.
    CAmf3ByteArray(const uint8_t* data, uint32_t len, uint8_t copy);
    ~CAmf3ByteArray() override;
    using CAmfType::Decode;
    using CAmfType::Encode;
    RvResult Encode(CFlashStream& stream) override;
    uint32_t GetEncodeLen() override;
    // Reads its own AMF3 marker (12) first.
    RvResult Decode(CFlashStream& stream) override;

    static RvResult WriteInt(CFlashStream& stream, uint32_t value);
    static RvResult ReadInt(CFlashStream& stream, int32_t& value);

    uint8_t* m_buf = nullptr;
    uint32_t m_len = 0;

private:
    void Free();

    uint8_t m_owned = 0;
};
