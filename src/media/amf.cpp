#include "media/amf.h"

#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

namespace {

// AMF comes from peers: nesting deeper than this is refused instead of recursing on.
constexpr int kMaxAmfDepth = 32;
constexpr uint32_t kShortStringMax = 65535;  // longer texts need the 32-bit length form
constexpr UI8 kAmf3ByteArrayMarker = 0x0C;   // the only AMF3 value exchanged

thread_local int t_amfDepth = 0;

class CDepthGuard {
public:
    CDepthGuard() { ++t_amfDepth; }
    ~CDepthGuard() { --t_amfDepth; }
    bool TooDeep() const { return t_amfDepth > kMaxAmfDepth; }
};

// The name and value of one property, then the end marker or the next property.
RvResult DecodeProperties(CFlashStream& stream, CAmfProperties& props) {
    for (;;) {
        uint8_t marker[3];
        RvResult rv = stream.Peek(marker, 3);
        if (RV_FAILED(rv))
            return rv;
        if (marker[0] == 0 && marker[1] == 0 && marker[2] == AMF_OBJECT_END) {
            return stream.GetData(marker, 3);
        }
        CAmfSimpleKeyValue* prop = new CAmfSimpleKeyValue(uint8_t(0));
        rv = prop->Decode(stream);
        if (RV_FAILED(rv)) {
            delete prop;
            return rv;
        }
        props.push_back(prop);
        if (stream.Eof(1))
            return RV_OK;  // the data may end without the marker
    }
}

CAmfType* FindValue(const CAmfProperties& props, const std::string& name) {
    for (CAmfSimpleKeyValue* p : props) {
        if (p->GetKey() == name)
            return p->GetValue();
    }
    return nullptr;
}

uint32_t PropertiesLen(const CAmfProperties& props) {
    uint32_t len = 0;
    for (CAmfSimpleKeyValue* p : props) len += p->GetEncodeLen();
    return len;
}

void DeleteProperties(CAmfProperties& props) {
    for (CAmfSimpleKeyValue* p : props) delete p;
    props.clear();
}

uint32_t U29Size(uint32_t v) {
    if (v <= 0x7F)
        return 1;
    if (v <= 0x3FFF)
        return 2;
    if (v <= 0x1FFFFF)
        return 3;
    return 4;
}

}  // namespace

RvResult CAmfType::Encode(CFlashStream& stream) {
    return stream.PutUI8(UI8(m_type));
}

uint32_t CAmfType::GetEncodeLen() {
    return 1;
}

RvResult CAmfType::Decode(CFlashStream&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

RvResult CAmfNumber::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI8(UI8(m_type));
    MX_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    return stream.PutDouble(m_value);
}

RvResult CAmfNumber::Decode(CFlashStream& stream) {
    return stream.GetDouble(m_value);
}

RvResult CAmfBoolean::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI8(UI8(m_type));
    MX_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    return stream.PutUI8(m_value ? 1 : 0);
}

RvResult CAmfBoolean::Decode(CFlashStream& stream) {
    UI8 b;
    RvResult rv = stream.GetUI8(b);
    if (RV_SUCCEEDED(rv))
        m_value = b ? 1 : 0;
    return rv;
}

CAmfString::CAmfString(uint8_t isLong)
    : CAmfType(isLong ? AMF_LONG_STRING : AMF_STRING), m_long(isLong ? 1 : 0) {}

CAmfString::CAmfString(const std::string& text, uint8_t isLong)
    : CAmfType(isLong ? AMF_LONG_STRING : AMF_STRING),
      m_long(isLong ? 1 : 0),
      m_ownType(1),
      m_text(text) {
    if (text.size() > kShortStringMax) {
        m_long = 1;
        m_type = AMF_LONG_STRING;
    }
}

RvResult CAmfString::Encode(CFlashStream& stream) {
    RvResult rv = RV_OK;
    if (m_ownType)
        rv = stream.PutUI8(UI8(m_type));
    if (RV_FAILED(rv))
        return rv;
    rv = m_long ? stream.PutUI32(uint32_t(m_text.size()), 1)
                : stream.PutUI16(UI16(m_text.size()), 1);
    if (RV_FAILED(rv))
        return rv;
    if (m_text.empty())
        return rv;
    return stream.PutData(m_text.data(), uint32_t(m_text.size()));
}

uint32_t CAmfString::GetEncodeLen() {
    return uint32_t(m_text.size()) + (m_long ? 4 : 2) + (m_ownType ? 1 : 0);
}

RvResult CAmfString::Decode(CFlashStream& stream) {
    RvResult rv;
    if (m_ownType) {
        UI8 var;
        rv = stream.GetUI8(var);
        if (RV_FAILED(rv))
            return rv;
        MX_ASSERT_RETURN(var == AMF_STRING || var == AMF_LONG_STRING, RV_ERROR_FAILURE);
    }
    uint32_t len = 0;
    if (m_long) {
        rv = stream.GetUI32(len, 1);
    } else {
        UI16 len16 = 0;
        rv = stream.GetUI16(len16, 1);
        len = len16;
    }
    if (RV_FAILED(rv))
        return rv;
    // The length comes from a peer: check it against what is there before allocating.
    if (!stream.m_data || stream.m_data->GetPackageLength() < len)
        return RV_ERROR_WRONG_STATUS;
    m_text.resize(len);
    if (len == 0)
        return RV_OK;
    return stream.GetData(&m_text[0], len);
}

RvResult CAmfReference::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI8(UI8(m_type));
    if (RV_FAILED(rv))
        return rv;
    return stream.PutUI16(m_index, 1);
}

RvResult CAmfReference::Decode(CFlashStream& stream) {
    return stream.GetUI16(m_index, 1);
}

RvResult CAmfDate::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI8(UI8(m_type));
    if (RV_FAILED(rv))
        return rv;
    rv = stream.PutDouble(m_ms);
    if (RV_FAILED(rv))
        return rv;
    return stream.PutUI16(m_zone, 1);
}

RvResult CAmfDate::Decode(CFlashStream& stream) {
    RvResult rv = stream.GetDouble(m_ms);
    if (RV_FAILED(rv))
        return rv;
    return stream.GetUI16(m_zone, 1);
}

CAmfSimpleKeyValue::CAmfSimpleKeyValue(uint8_t ownTypeByte) : CAmfString(uint8_t(0)) {
    m_ownType = ownTypeByte;
}

CAmfSimpleKeyValue::CAmfSimpleKeyValue(const std::string& name, CAmfType* value,
                                       uint8_t ownTypeByte)
    : CAmfString(name, 0), m_value(value) {
    m_ownType = ownTypeByte;
}

CAmfSimpleKeyValue::~CAmfSimpleKeyValue() {
    delete m_value;
}

RvResult CAmfSimpleKeyValue::Encode(CFlashStream& stream) {
    RvResult rv = CAmfString::Encode(stream);
    if (m_value)
        rv = m_value->Encode(stream);
    return rv;
}

uint32_t CAmfSimpleKeyValue::GetEncodeLen() {
    return CAmfString::GetEncodeLen() + (m_value ? m_value->GetEncodeLen() : 0);
}

RvResult CAmfSimpleKeyValue::Decode(CFlashStream& stream) {
    RvResult rv = CAmfString::Decode(stream);
    if (RV_FAILED(rv))
        return rv;
    UI8 type;
    rv = stream.GetUI8(type);
    if (RV_FAILED(rv))
        return rv;
    MX_INFO_TRACE("CAmfSimpleKeyValue::Decode, name=" << m_text << ", amfType=" << int(type));
    delete m_value;
    m_value = nullptr;
    switch (type) {
        case AMF_NUMBER:
            m_value = new CAmfNumber();
            break;
        case AMF_BOOLEAN:
            m_value = new CAmfBoolean();
            break;
        case AMF_STRING:
            m_value = new CAmfString(uint8_t(0));
            break;
        case AMF_OBJECT:
        case AMF_CLASS_OBJECT:
            m_value = new CAmfSimpleObject(0, AmfType(type));
            break;
        case AMF_MOVIECLIP:
            m_value = new CAmfMovieClip();
            break;
        case AMF_NULL:
        case AMF_UNDEFINED:
            return rv;
        case AMF_REFERENCE:
            m_value = new CAmfReference();
            break;
        case AMF_ECMA_ARRAY:
            m_value = new CAmfECMAArray(0);
            break;
        case AMF_DATE:
            m_value = new CAmfDate();
            break;
        case AMF_LONG_STRING:
            m_value = new CAmfString(uint8_t(1));
            break;
        default:
            MX_WARNING_TRACE("CAmfSimpleKeyValue::Decode,don't support type=" << int(type));
            return RV_ERROR_NOT_IMPLEMENTED;
    }
    return m_value->Decode(stream);
}

CAmfSimpleObject::CAmfSimpleObject(uint8_t ownTypeByte, AmfType type)
    : CAmfType(type), m_ownType(ownTypeByte) {}

CAmfSimpleObject::~CAmfSimpleObject() {
    DeleteProperties(m_props);
}

RvResult CAmfSimpleObject::Encode(CFlashStream& stream) {
    RvResult rv = RV_OK;
    if (m_ownType)
        rv = stream.PutUI8(UI8(m_type));
    if (m_type == AMF_CLASS_OBJECT)
        rv = m_className.Encode(stream);
    for (CAmfSimpleKeyValue* p : m_props) rv = p->Encode(stream);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI24(AMF_OBJECT_END, 1);
    return rv;
}

uint32_t CAmfSimpleObject::GetEncodeLen() {
    uint32_t len = m_ownType ? 1 : 0;
    if (m_type == AMF_CLASS_OBJECT)
        len += m_className.GetEncodeLen();
    return len + PropertiesLen(m_props) + 3;
}

RvResult CAmfSimpleObject::Decode(CFlashStream& stream) {
    CDepthGuard depth;
    if (depth.TooDeep())
        return RV_ERROR_FAILURE;
    RvResult rv;
    if (m_ownType) {
        UI8 var;
        rv = stream.GetUI8(var);
        if (RV_FAILED(rv))
            return rv;
        MX_ASSERT(var == AMF_OBJECT || var == AMF_CLASS_OBJECT);
        m_type = AmfType(var);
    }
    rv = RV_OK;
    if (m_type == AMF_CLASS_OBJECT)
        rv = m_className.Decode(stream);
    if (stream.Eof(1))
        return rv;
    return DecodeProperties(stream, m_props);
}

void CAmfSimpleObject::Set(const std::string& name, CAmfType* value) {
    m_props.push_back(new CAmfSimpleKeyValue(name, value, 0));
}

void CAmfSimpleObject::SetString(const std::string& name, const std::string& text) {
    Set(name, new CAmfString(text, 0));
}

void CAmfSimpleObject::SetNumber(const std::string& name, double value) {
    Set(name, new CAmfNumber(value));
}

void CAmfSimpleObject::SetBoolean(const std::string& name, uint8_t value) {
    Set(name, new CAmfBoolean(value));
}

CAmfType* CAmfSimpleObject::GetValue(const std::string& name) const {
    return FindValue(m_props, name);
}

CAmfECMAArray::CAmfECMAArray(uint32_t count) : CAmfType(AMF_ECMA_ARRAY), m_count(count) {}

CAmfECMAArray::~CAmfECMAArray() {
    DeleteProperties(m_props);
}

RvResult CAmfECMAArray::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI8(UI8(m_type));
    m_count = uint32_t(m_props.size());
    // One property goes out with count 0, as the peers expect.
    rv = stream.PutUI32(m_count == 1 ? 0 : m_count, 1);
    for (CAmfSimpleKeyValue* p : m_props) rv = p->Encode(stream);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI24(AMF_OBJECT_END, 1);
    return rv;
}

uint32_t CAmfECMAArray::GetEncodeLen() {
    return 5 + PropertiesLen(m_props) + 3;
}

RvResult CAmfECMAArray::Decode(CFlashStream& stream) {
    CDepthGuard depth;
    if (depth.TooDeep())
        return RV_ERROR_FAILURE;
    RvResult rv = stream.GetUI32(m_count, 1);
    if (RV_FAILED(rv))
        return rv;
    for (uint32_t i = 0; i < m_count; ++i) {
        CAmfSimpleKeyValue* prop = new CAmfSimpleKeyValue(uint8_t(0));
        rv = prop->Decode(stream);
        if (RV_FAILED(rv)) {
            delete prop;
            break;
        }
        m_props.push_back(prop);
    }
    if (stream.Eof(1))
        return rv;
    return DecodeProperties(stream, m_props);
}

void CAmfECMAArray::Set(const std::string& name, CAmfType* value) {
    m_props.push_back(new CAmfSimpleKeyValue(name, value, 0));
}

void CAmfECMAArray::Set(const std::string& name, const std::string& text) {
    Set(name, new CAmfString(text, 0));
}

void CAmfECMAArray::Set(const std::string& name, double value) {
    Set(name, new CAmfNumber(value));
}

void CAmfECMAArray::SetBoolean(const std::string& name, uint8_t value) {
    Set(name, new CAmfBoolean(value));
}

CAmfType* CAmfECMAArray::GetValue(const std::string& name) const {
    return FindValue(m_props, name);
}

CAmf3ByteArray::CAmf3ByteArray(const uint8_t* data, uint32_t len, uint8_t copy)
    : CAmfType(AMF_AMF3) {
    m_len = len;
    if (copy) {
        m_buf = new uint8_t[len ? len : 1];
        if (len)
            std::memcpy(m_buf, data, len);
        m_owned = 1;
    } else {
        m_buf = const_cast<uint8_t*>(data);
    }
}

CAmf3ByteArray::~CAmf3ByteArray() {
    Free();
}

void CAmf3ByteArray::Free() {
    if (m_owned)
        delete[] m_buf;
    m_buf = nullptr;
    m_len = 0;
    m_owned = 0;
}

RvResult CAmf3ByteArray::WriteInt(CFlashStream& stream, uint32_t len) {
    const uint32_t v = len * 2 + 1;  // the low bit marks an inline value
    RvResult rv;
    if (v <= 0x7F && !(len & 0x40000000)) {
        rv = stream.PutUI8(UI8(v));
    } else if (v <= 0x3FFF && !(len & 0x40000000)) {
        rv = stream.PutUI8(UI8(v >> 7 | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8(v & 0x7F));
    } else if (v <= 0x1FFFFF && !(len & 0x40000000)) {
        rv = stream.PutUI8(UI8(v >> 14 | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8((v >> 7 & 0x7F) | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8(v & 0x7F));
    } else {
        rv = stream.PutUI8(UI8(v >> 22 | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8((v >> 15 & 0x7F) | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8((v >> 8 & 0x7F) | 0x80));
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(UI8(v & 0xFF));
    }
    return rv;
}

RvResult CAmf3ByteArray::ReadInt(CFlashStream& stream, int32_t& value) {
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        UI8 b;
        RvResult rv = stream.GetUI8(b);
        if (RV_FAILED(rv))
            return rv;
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            value = int32_t(v);
            return RV_OK;
        }
    }
    UI8 b;
    RvResult rv = stream.GetUI8(b);
    if (RV_FAILED(rv))
        return rv;
    v = v << 8 | b;
    if (v & 0x10000000)
        v |= 0xE0000000;  // 29-bit signed
    value = int32_t(v);
    return RV_OK;
}

RvResult CAmf3ByteArray::Encode(CFlashStream& stream) {
    MX_ASSERT_RETURN(m_buf, RV_OK);
    RvResult rv = stream.PutUI8(AMF_AMF3);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI8(kAmf3ByteArrayMarker);
    if (RV_SUCCEEDED(rv))
        rv = WriteInt(stream, m_len);
    if (RV_SUCCEEDED(rv) && m_len)
        rv = stream.PutData(m_buf, m_len);
    return rv;
}

uint32_t CAmf3ByteArray::GetEncodeLen() {
    const bool four = (m_len & 0x40000000) != 0;
    return 2 + (four ? 4 : U29Size(m_len * 2 + 1)) + m_len;
}

RvResult CAmf3ByteArray::Decode(CFlashStream& stream) {
    UI8 byType;
    RvResult rv = stream.GetUI8(byType);
    if (RV_FAILED(rv))
        return rv;
    MX_ASSERT_RETURN(byType == 12, RV_ERROR_NOT_IMPLEMENTED);
    int32_t v = 0;
    rv = ReadInt(stream, v);
    Free();
    const int32_t len = v >> 1;
    if (RV_FAILED(rv) || len < 1)
        return rv;
    // The length comes from a peer: check it against what is there before allocating.
    if (!stream.m_data || stream.m_data->GetPackageLength() < uint32_t(len))
        return RV_ERROR_WRONG_STATUS;
    m_buf = new uint8_t[len];
    m_len = uint32_t(len);
    m_owned = 1;
    return stream.GetData(m_buf, m_len);
}
