// The cuif binding for .NET: a session with the library (cuif_init, cuif_exit), commands by name with
// their arguments checked against the types the library tells for them, events by name, and the older
// interface called through the object's virtual table. One file, no dependency beyond the base library;
// the same source runs on .NET for Windows (cuif.dll) and on Mono for Linux (libcuif.so).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Cuif
{
    /// <summary>The library refused or failed at something; the message says what, with the error log when there is one.</summary>
    public class CuifException : Exception
    {
        public CuifException(string message) : base(message) { }
    }

    /// <summary>One event from cuif_getEvent: its code, its name in the event table (null for a code the table lacks) and its value.</summary>
    public struct Event : IEquatable<Event>
    {
        public readonly int Code;
        public readonly string Name;
        public readonly int Value;

        public Event(int code, string name, int value)
        {
            Code = code;
            Name = name;
            Value = value;
        }

        public bool Equals(Event other) { return Code == other.Code && Name == other.Name && Value == other.Value; }
        public override bool Equals(object obj) { return obj is Event && Equals((Event)obj); }
        public override int GetHashCode() { return Code * 31 + Value; }
        public override string ToString() { return string.Format(CultureInfo.InvariantCulture, "Event({0}, {1}, {2})", Code, Name, Value); }

        /// <summary>The table's name of an event as delivered; 1145 with a non-zero value is the Korvan "info".</summary>
        public static string NameOf(int code, int value)
        {
            EventInfo[] table = Tables.EventTable;
            for (int i = 0; i < table.Length; ++i)
            {
                if (table[i].Code != code) continue;
                return code == EventCodes.EV_LINK_UP && value != 0 ? table[i + 1].Name : table[i].Name;
            }
            return null;
        }
    }

    /// <summary>One row of the event table.</summary>
    public struct EventInfo
    {
        public readonly int Code;
        public readonly string Name;
        public readonly string Description;

        public EventInfo(int code, string name, string description)
        {
            Code = code;
            Name = name;
            Description = description;
        }

        /// <summary>The table of every event the library delivers, as include/cuif/events.h lists it.</summary>
        public static EventInfo[] All { get { return (EventInfo[])Tables.EventTable.Clone(); } }
    }

    /// <summary>How a parameter of the older interface is passed.</summary>
    public enum ParamKind { I32, I16, U8, OutI16, OutI32, OutBstr, Unsupported }

    /// <summary>One virtual method of the older interface: its slot, name, C declaration and parameter kinds.</summary>
    public struct SlotInfo
    {
        public readonly int Slot;
        public readonly string Name;
        public readonly string Declaration;
        public readonly ParamKind[] Kinds;

        public SlotInfo(int slot, string name, string declaration, ParamKind[] kinds)
        {
            Slot = slot;
            Name = name;
            Declaration = declaration;
            Kinds = kinds;
        }

        /// <summary>Every virtual method, in slot order, as include/cuif/impersonator.h declares them.</summary>
        public static SlotInfo[] All { get { return (SlotInfo[])Tables.SlotTable.Clone(); } }
    }

    // BEGIN GENERATED TABLES (bindings/gen_tables.py, from include/cuif/events.h and include/cuif/impersonator.h; do not edit)
    /// <summary>The event codes by their C names.</summary>
    public static class EventCodes
    {
        public const int EV_LINK_LOST = 1058;
        public const int EV_LINK_UP = 1145;
        public const int EV_NO_EVENT = 1146;
        public const int EV_ERROR_LOGGED = 1147;
        public const int EV_FORMAT_FAILED = 1150;
        public const int EV_O_TOTAL = 1027;
        public const int EV_BATTERY = 1032;
        public const int EV_NECK = 1033;
        public const int EV_CONTACT = 1036;
        public const int EV_VERSION_END = 1037;
        public const int EV_O_SIDE_2 = 1043;
        public const int EV_O_SIDE_1 = 1044;
        public const int EV_CMP_FLAG = 1053;
        public const int EV_O_KIND1_A = 1055;
        public const int EV_O_KIND1_B = 1056;
        public const int EV_PULSE_SITE_1 = 1059;
        public const int EV_PULSE_SITE_0 = 1060;
        public const int EV_HEARTBEAT = 1091;
        public const int EV_JAW = 1098;
        public const int EV_PRESSURE_READING = 1100;
        public const int EV_PULSE_SITE_2 = 1101;
        public const int EV_PULSE_SITE_3 = 1103;
        public const int EV_PULSE = 1104;
        public const int EV_D_ECG = 1113;
        public const int EV_PRESSURE_CYCLE = 1116;
        public const int EV_PAL_ECG = 1117;
        public const int EV_CU_ERROR = 1133;
        public const int EV_Q_RECEIVED = 1143;
        public const int EV_O_KIND3 = 1144;
        public const int EV_INFO = 1145;
    }

    internal static class Tables
    {
        /// <summary>(code, name, description) in the order of cuif_event_table.</summary>
        internal static readonly EventInfo[] EventTable =
        {
            new EventInfo(1027, "o_total", "\"O\" kind 1: twice the side amount; kind 2: 0"),
            new EventInfo(1032, "battery", "\"BAT\" flag: 1 when set, else 0"),
            new EventInfo(1033, "neck", "Korvan \"NEK\" flag: 1 when set, else 0"),
            new EventInfo(1036, "contact", "the CU gave a sign of life (value 0), or one version character"),
            new EventInfo(1037, "version_end", "end of a version reply or heartbeat"),
            new EventInfo(1043, "o_side_2", "\"O\" side 2: kind 1 the side amount, kind 2 0"),
            new EventInfo(1044, "o_side_1", "\"O\" side 1: kind 1 the side amount, kind 2 0"),
            new EventInfo(1053, "cmp_flag", "\"CMP\" with its flag set (value 33)"),
            new EventInfo(1055, "o_kind1_a", "\"O\" kind 1 (value 32)"),
            new EventInfo(1056, "o_kind1_b", "\"O\" kind 1 (value 32)"),
            new EventInfo(1058, "link_lost", "the link to the CU was lost"),
            new EventInfo(1059, "pulse_site_1", "Korvan pulse site 1: its state, 1 or 0"),
            new EventInfo(1060, "pulse_site_0", "Korvan pulse site 0: its state, 1 or 0"),
            new EventInfo(1091, "heartbeat", "a heartbeat or version reply, before version_end"),
            new EventInfo(1098, "jaw", "Korvan \"JAW\" flag: 1 when set, else 0"),
            new EventInfo(1100, "pressure", "a pressure reading (\"C\")"),
            new EventInfo(1101, "pulse_site_2", "Korvan pulse site 2: its state, 1 or 0"),
            new EventInfo(1103, "pulse_site_3", "Korvan pulse site 3: its state, 1 or 0"),
            new EventInfo(1104, "pulse", "Pelidor pulse state: 1 or 0"),
            new EventInfo(1113, "d_ecg", "Korvan \"D\": (external ECG value - 80) * 10"),
            new EventInfo(1116, "pressure_cycle", "the pressure fell below diastolic after rising above systolic"),
            new EventInfo(1117, "pal_ecg", "Korvan \"PAL\": (external ECG value - 80) * 10"),
            new EventInfo(1133, "cu_error", "the CU raised (1) or cleared (0) its error state"),
            new EventInfo(1143, "q", "the CU sent \"Q\""),
            new EventInfo(1144, "o_kind3", "\"O\" kind 3: state 1 or 0"),
            new EventInfo(1145, "link_up", "the link came up (value 0)"),
            new EventInfo(1145, "info", "Korvan \"INFO\": bytes 1, x, y, z packed (value non-zero)"),
            new EventInfo(1146, "no_event", "no event pending (returned, never queued)"),
            new EventInfo(1147, "error_logged", "a line was added to the link's error log"),
            new EventInfo(1150, "format_failed", "a command argument could not be formatted"),
        };

        /// <summary>Every virtual method of the older interface, in slot order.</summary>
        internal static readonly SlotInfo[] SlotTable =
        {
            new SlotInfo(0, "ActivateWaitingRhythm", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(1, "AEDRemoteBatteryLow", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(2, "AEDRemoteChestLeds", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(3, "AEDRemoteMove", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(4, "AEDRemoteNeedsMaintenance", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(5, "AEDRemoteNonShockable", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(6, "AEDRemotePadsLoose", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(7, "AEDRemotePadsOK", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(8, "AEDRemotePauseScenario", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(9, "AEDRemotePlayScenario", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(10, "AEDRemoteShockable", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(11, "AEDRemoteShowScenario", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(12, "ContinueTimeStamp", "", new ParamKind[0]),
            new SlotInfo(13, "getType", "unsigned short** type", new ParamKind[] { ParamKind.OutBstr }),
            new SlotInfo(14, "AEDRemoteVolumeDown", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(15, "AEDRemoteVolumeUp", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(16, "AEDRemoteScenario", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(17, "AEDStatus", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(18, "SoundOn", "int sound, int type, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(19, "GetBP", "int* systolic, int* diastolic, short* done", new ParamKind[] { ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI16 }),
            new SlotInfo(20, "SoundOff", "int sound, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(21, "Breathing", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(22, "ClearObstruction", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(23, "DeleteScenarioFile", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(24, "EventButton", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(25, "BreathChecked", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(26, "CalledHelp", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(27, "GetLogFile", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(28, "initAll", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(29, "CancelInitialisation", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(30, "CancelLungValveCalibration", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(31, "ECGRunning", "unsigned char rhythm, int arg2, int arg3, short* done", new ParamKind[] { ParamKind.U8, ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(32, "ECGWaiting", "unsigned char rhythm, int arg2, int arg3, short* done", new ParamKind[] { ParamKind.U8, ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(33, "MarkEvent", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(34, "Monitor_BeeperVolume", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(35, "clearExternalECGData", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(36, "CompSamplingOff", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(37, "CompSamplingOn", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(38, "DefibArrival", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(39, "EnterLungValveCalibration", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(40, "GetDebugMode", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(41, "GetMetric", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(42, "getPort", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(43, "GetSystemStatus", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(44, "LeftLungDownCalib", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(45, "LeftLungUpCalib", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(46, "LogDownloadCPRResults", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(47, "LogDownloadStart", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(48, "PauseTimeStamp", "", new ParamKind[0]),
            new SlotInfo(49, "ReStartTimeStamp", "", new ParamKind[0]),
            new SlotInfo(50, "Terminate", "", new ParamKind[0]),
            new SlotInfo(51, "LogPause", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(52, "LogStart", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(53, "LogStop", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(54, "Monitor_Calibrate", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(55, "GetLimits", "int* arg1, int* arg2, int* arg3, int* arg4, int* arg5, int* arg6, short* done", new ParamKind[] { ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI32, ParamKind.OutI16 }),
            new SlotInfo(56, "SetLimits", "int arg1, int arg2, int arg3, int arg4, int arg5, int arg6, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.I32, ParamKind.I32, ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(57, "Monitor_MakeNBPMeasurement", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(58, "Paroxysmal", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(59, "PerformedAbdominalThrust", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(60, "SetBP", "int systolic, int diastolic, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(61, "SetLogTime", "short on, int value, short* done", new ParamKind[] { ParamKind.I16, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(62, "SetBreathRate", "int rate, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(63, "Monitor_CO2Level", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(64, "Monitor_COLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(65, "ChangeAirwayComplex", "int feature, int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(66, "PulseAuscultationGap", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(67, "Monitor_SPO2Level", "int level, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(68, "Monitor_CVPLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(69, "Monitor_ETAnestheticLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(70, "Monitor_ETN2OLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(71, "Monitor_ETO2Level", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(72, "Monitor_FIAnestheticLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(73, "Monitor_FIN2OLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(74, "Monitor_FIO2Level", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(75, "Monitor_PeripheralTempLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(76, "Monitor_TempLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(77, "Monitor_TO4FRLevel", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(78, "Monitor_TO4Level", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(79, "ScenarioStart", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(80, "SetFullObstruction", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(81, "SetHearthRate", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(82, "SetLeftObstruction", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(83, "SetMaxNumberOfManikins", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(84, "SetPulseRate", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(85, "SetRightObstruction", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(86, "StartMetronom", "int value, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(87, "Apnea", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(88, "Chestrise", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(89, "EnableCO2Out", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(90, "Monitor_BR", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(91, "Monitor_CanDisplaySPO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(92, "Monitor_CO", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(93, "Monitor_CO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(94, "Monitor_CVP", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(95, "Monitor_ECG", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(96, "Monitor_ETAnesthetic", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(97, "Monitor_ETN2O", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(98, "Monitor_ETO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(99, "Monitor_FIAnesthetic", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(100, "Monitor_FIN2O", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(101, "Monitor_FIO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(102, "Ping", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(103, "Monitor_SetTime", "int arg1, int arg2, int arg3, short arg4, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.I32, ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(104, "SoundVolume", "int volume, int sound, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(105, "Monitor_HRSPO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(106, "SetPacingCaptureLevel", "int level, int unused, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(107, "LogEvent", "VARIANT event", new ParamKind[] { ParamKind.Unsupported }),
            new SlotInfo(108, "setExternalECGData", "LONG value, int arg2, short arg3, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(109, "Monitor_IBP", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(110, "PollRequest", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(111, "Monitor_NIBP", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(112, "ChestDrainInstalled", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(113, "PowerOff", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(114, "PowerOn", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(115, "Monitor_PTemp", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(116, "Monitor_SetCelcius", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(117, "PutScenarioFile", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(118, "Monitor_SetMMHg", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(119, "Monitor_SPO2", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(120, "Monitor_Temp", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(121, "RequestButtonNames", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(122, "Monitor_TO4", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(123, "RequestOldMonitorVersion", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(124, "SetPulseStrength", "int selector, int strength, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(125, "RequestVersion", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(126, "RightLungDownCalib", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(127, "Monitor_TO4FR", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(128, "Monitor_Variation", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(129, "RightLungUpCalib", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(130, "SaveLungValveCalibration", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(131, "ScenarioPause", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(132, "O2Enriched", "short on, short* done", new ParamKind[] { ParamKind.I16, ParamKind.OutI16 }),
            new SlotInfo(133, "ECGModeChange", "unsigned char mode, short* done", new ParamKind[] { ParamKind.U8, ParamKind.OutI16 }),
            new SlotInfo(134, "UseExternalECG", "short on, int arg2, int arg3, short* done", new ParamKind[] { ParamKind.I16, ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(135, "CalibrateBPCuff", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(136, "ScenarioResume", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(137, "ScenarioStop", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(138, "StopMetronom", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(139, "UpdateManikinFileSystem", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(140, "VentSamplesOff", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(141, "VentSamplesOn", "short* done", new ParamKind[] { ParamKind.OutI16 }),
            new SlotInfo(142, "SetDebug", "short on", new ParamKind[] { ParamKind.I16 }),
            new SlotInfo(143, "SoundContinous", "int sound, int type, short* done", new ParamKind[] { ParamKind.I32, ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(144, "AllowManikin", "unsigned short* name, short* done", new ParamKind[] { ParamKind.Unsupported, ParamKind.OutI16 }),
            new SlotInfo(145, "SetMetricConversion", "short on", new ParamKind[] { ParamKind.I16 }),
            new SlotInfo(146, "ShowDebug", "short on", new ParamKind[] { ParamKind.I16 }),
            new SlotInfo(147, "GetButtonNames", "SAFEARRAY** names, LONG* count", new ParamKind[] { ParamKind.Unsupported, ParamKind.OutI32 }),
            new SlotInfo(148, "SetCyanosisThreshold", "int threshold, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(149, "getNumberOfManikins", "int* count", new ParamKind[] { ParamKind.OutI32 }),
            new SlotInfo(150, "GetLogNames", "SAFEARRAY** names, LONG* count", new ParamKind[] { ParamKind.Unsupported, ParamKind.OutI32 }),
            new SlotInfo(151, "getManikinDatas", "SAFEARRAY** names, LONG* count", new ParamKind[] { ParamKind.Unsupported, ParamKind.OutI32 }),
            new SlotInfo(152, "GetFileSystemStatus", "int* value", new ParamKind[] { ParamKind.OutI32 }),
            new SlotInfo(153, "GetStandard", "unsigned short** standard", new ParamKind[] { ParamKind.OutBstr }),
            new SlotInfo(154, "getProgress", "LONG* progress, LONG* total", new ParamKind[] { ParamKind.OutI32, ParamKind.OutI32 }),
            new SlotInfo(155, "GetScenNames", "SAFEARRAY** names, LONG* count", new ParamKind[] { ParamKind.Unsupported, ParamKind.OutI32 }),
            new SlotInfo(156, "initAllKeepOpen", "int manikins, short* done", new ParamKind[] { ParamKind.I32, ParamKind.OutI16 }),
            new SlotInfo(157, "getManikin", "int index, CManikinComImpersonator** manikin", new ParamKind[] { ParamKind.I32, ParamKind.Unsupported }),
        };
    }
    // END GENERATED TABLES

    /// <summary>One command of the definition file as the library's loader stores it (told by the library).</summary>
    public sealed class Command
    {
        public const int ArgUnknown = 0, ArgInt = 1, ArgDouble = 2, ArgCharString = 3, ArgBool = 4;
        static readonly string[] TypeNames = { "?", "int", "double", "char_string", "bool" };

        /// <summary>Its NNN in the keys (cmd_NNN_name); -1 where the library does not tell it.</summary>
        public int Index { get; internal set; }
        public string Name { get; internal set; }
        public int Id { get; internal set; }
        public string Format { get; internal set; }
        public bool Kept { get; internal set; }
        readonly int[] argTypes;
        /// <summary>The type names, one per argument ("int", "double", "char_string", "bool", or "?" for a name
        /// the library does not know).</summary>
        public List<string> ArgTypeNames { get; private set; }

        internal Command(int index, Native.CommandInfo info, bool kept)
        {
            Index = index;
            Id = info.id;
            Name = Native.Text(info.name);
            Format = Native.Text(info.fmt);
            Kept = kept;
            int n = Math.Max(0, Math.Min(4, info.argCount));
            argTypes = new int[n];
            ArgTypeNames = new List<string>();
            for (int k = 0; k < n; ++k)
            {
                argTypes[k] = info.argTypes[k];
                ArgTypeNames.Add(argTypes[k] >= 1 && argTypes[k] <= 4 ? TypeNames[argTypes[k]] : TypeNames[0]);
            }
        }

        public int ArgType(int k) { return argTypes[k]; }

        /// <summary>The key of one of its fields, for messages.</summary>
        public string Key(string field) { return Index >= 0 ? Definitions.CommandKey(Index, field) : Name + "'s " + field; }

        public string Signature { get { return Name + "(" + string.Join(", ", ArgTypeNames.ToArray()) + ")"; } }

        /// <summary>The command the process's library holds for an id (cuif_getCommand), or null.</summary>
        internal static Command Loaded(int id)
        {
            var info = new Native.CommandInfo();
            return Native.cuif_getCommand(IntPtr.Zero, id, ref info) == 1 ? new Command(-1, info, true) : null;
        }
    }

    /// <summary>
    /// The command-definition file as the library reads it: a reading of the file by the library's own loader
    /// (cuif_readDefinitions), which starts no link and leaves the definitions the process holds as they are,
    /// with the reasons that loader fails on it.
    /// </summary>
    public sealed class Definitions
    {
        public const string Absent = "__failed__";
        public const int ValueMax = 63;
        public const int MaxArgs = 4;

        readonly List<Command> records = new List<Command>();
        readonly SortedDictionary<int, Command> byId = new SortedDictionary<int, Command>();
        readonly Dictionary<string, int> byName = new Dictionary<string, int>(StringComparer.Ordinal);
        readonly List<string> problems = new List<string>();

        public string Path { get; private set; }
        public bool Readable { get; private set; }
        /// <summary>What the library's loader returns for this file.</summary>
        public bool Ok { get; private set; }
        public string TargetName { get; private set; }
        public string Vid { get; private set; }
        public string Pid { get; private set; }
        public int Count { get; private set; }
        /// <summary>Why the library's loader returns false for this file ("key: reason"); empty when it does not.</summary>
        public IList<string> Problems { get { return problems.AsReadOnly(); } }
        public IList<Command> Records { get { return records.AsReadOnly(); } }

        public Definitions(string path)
        {
            Path = path;
            IntPtr defs;
            try
            {
                defs = Native.cuif_readDefinitions(path);
            }
            catch (EntryPointNotFoundException)
            {
                throw new CuifException("this cuif library has no cuif_readDefinitions (it predates the definitions export)");
            }
            if (defs == IntPtr.Zero) throw new CuifException("no memory to read " + path);
            try
            {
                int result = Native.cuif_getDefinitionsResult(defs);
                Readable = result != -1;
                Ok = result == 1;
                for (int size = 1 << 16; ; size *= 4)
                {
                    var buffer = new byte[size];
                    int n = Native.cuif_getDefinitionProblems(defs, buffer, size);
                    if (n == 0 && size < (1 << 26)) continue;
                    foreach (string line in Native.Latin1(buffer, n).Split('\n'))
                    {
                        if (line.Length > 0) problems.Add(line);
                    }
                    break;
                }
                var target = new Native.TargetInfo();
                Native.cuif_getTarget(defs, ref target);
                TargetName = Native.Text(target.name);
                Vid = Native.Text(target.vid);
                Pid = Native.Text(target.pid);
                Count = target.commandCount;
                var record = new Native.RecordInfo();
                int count = Native.cuif_getRecordCount(defs);
                for (int i = 0; i < count; ++i)
                {
                    if (Native.cuif_getRecord(defs, i, ref record) != 1) continue;
                    var c = new Command(record.index, record.command, record.kept != 0);
                    records.Add(c);
                    if (c.Kept) byId[c.Id] = c;
                }
            }
            finally
            {
                Native.cuif_freeDefinitions(defs);
            }
            foreach (KeyValuePair<int, Command> kv in byId) byName[kv.Value.Name] = kv.Key;
        }

        /// <summary>The record kept for an id, or null.</summary>
        public Command CommandById(int id)
        {
            Command c;
            return byId.TryGetValue(id, out c) ? c : null;
        }

        /// <summary>The record a lookup by name gives (the largest id carrying it), or null.</summary>
        public Command CommandByName(string name)
        {
            int id;
            return name != null && byName.TryGetValue(name, out id) ? byId[id] : null;
        }

        public static string CommandKey(int index, string field)
        {
            return "cmd_" + index.ToString("D3", CultureInfo.InvariantCulture) + "_" + field;
        }
    }

    static class Native
    {
        const string Library = "cuif";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_init([MarshalAs(UnmanagedType.LPStr)] string iniPath);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void cuif_exit();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void cuif_flush();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getEvent(out int value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_sendToCU(int cmdId, IntPtr arg1, IntPtr arg2, IntPtr arg3, IntPtr arg4);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getCmdIdFromString([MarshalAs(UnmanagedType.LPStr)] string name);

        // The diagnostics extension; older libraries lack it (EntryPointNotFoundException).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "cuif_getErrorLog")]
        internal static extern int cuif_getErrorLog(byte[] buffer, int size);

        // Raw text and the trace; older libraries lack them too.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "cuif_sendText")]
        internal static extern int cuif_sendText(byte[] text);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "cuif_enableTrace")]
        internal static extern int cuif_enableTrace(int capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "cuif_getTrace")]
        internal static extern int cuif_getTrace(byte[] buffer, int size);

        // The definitions, read-only: the process's (defs NULL) and readings of a file of their own.
        [StructLayout(LayoutKind.Sequential)]
        internal struct CommandInfo
        {
            public int id;
            public int argCount;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public int[] argTypes;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] name;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] fmt;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct TargetInfo
        {
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] name;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] vid;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] pid;
            public int commandCount;
            public int fastPacing;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct RecordInfo
        {
            public int index;
            public int kept;
            public CommandInfo command;
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr cuif_readDefinitions([MarshalAs(UnmanagedType.LPStr)] string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void cuif_freeDefinitions(IntPtr defs);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getDefinitionsResult(IntPtr defs);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getDefinitionProblems(IntPtr defs, byte[] buffer, int size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getTarget(IntPtr defs, ref TargetInfo info);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getCommand(IntPtr defs, int id, ref CommandInfo info);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getRecordCount(IntPtr defs);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int cuif_getRecord(IntPtr defs, int position, ref RecordInfo info);

        /// <summary>Bytes one char each, as the library counts them.</summary>
        internal static string Latin1(byte[] bytes, int n)
        {
            var chars = new char[n];
            for (int i = 0; i < n; ++i) chars[i] = (char)bytes[i];
            return new string(chars);
        }

        /// <summary>A NUL-terminated text of a fixed field.</summary>
        internal static string Text(byte[] field)
        {
            if (field == null) return "";
            int n = Array.IndexOf(field, (byte)0);
            return Latin1(field, n < 0 ? field.Length : n);
        }

        // CManikinComImpersonator::get as GCC and MinGW (Itanium) and MSVC (x64, x86) spell it.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "_ZN23CManikinComImpersonator3getEv")]
        internal static extern IntPtr GetImpersonatorItanium();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "?get@CManikinComImpersonator@@SAPEAV1@XZ")]
        internal static extern IntPtr GetImpersonatorMsvc64();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "?get@CManikinComImpersonator@@SAPAV1@XZ")]
        internal static extern IntPtr GetImpersonatorMsvc32();

        // OLE strings: the system's on Windows, the library's own elsewhere.
        [DllImport("oleaut32.dll", EntryPoint = "SysStringLen")]
        static extern uint SysStringLenWindows(IntPtr bstr);

        [DllImport("oleaut32.dll", EntryPoint = "SysFreeString")]
        static extern void SysFreeStringWindows(IntPtr bstr);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SysStringLen")]
        static extern uint SysStringLenCuif(IntPtr bstr);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SysFreeString")]
        static extern void SysFreeStringCuif(IntPtr bstr);

        internal static readonly bool IsWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        static int getterChoice = -1;

        internal static IntPtr GetImpersonator()
        {
            for (int i = getterChoice < 0 ? 0 : getterChoice; i < 3; ++i)
            {
                try
                {
                    IntPtr p = i == 0 ? GetImpersonatorItanium() : i == 1 ? GetImpersonatorMsvc64() : GetImpersonatorMsvc32();
                    getterChoice = i;
                    return p;
                }
                catch (EntryPointNotFoundException)
                {
                }
            }
            throw new CuifException("the library exports no CManikinComImpersonator::get");
        }

        /// <summary>The text of a BSTR, which is then freed; null for NULL.</summary>
        internal static string ReadBstr(IntPtr bstr)
        {
            if (bstr == IntPtr.Zero) return null;
            try
            {
                int length = (int)(IsWindows ? SysStringLenWindows(bstr) : SysStringLenCuif(bstr));
                return Marshal.PtrToStringUni(bstr, length);
            }
            finally
            {
                if (IsWindows) SysFreeStringWindows(bstr); else SysFreeStringCuif(bstr);
            }
        }
    }

    /// <summary>
    /// A session with the library: cuif_init when made, cuif_exit when disposed. The library runs one session
    /// per process at a time, and reads its definition file once per process: a later session goes on with
    /// the first file's commands, whatever path it names.
    /// </summary>
    public sealed class Session : IDisposable
    {
        public const string DefaultDefinitionFile = "generic.ini";
        // How often an empty event queue is asked again; the library itself polls the CU far less often.
        const int PollMs = 5;
        // Events passed over by WaitFor are kept for Events(), as many as the library's own queue holds.
        const int BacklogLimit = 512;

        static readonly object StateLock = new object();
        static Definitions processDefinitions;
        static Session active;
        static bool? errorLogExported;

        readonly LinkedList<Event> backlog = new LinkedList<Event>();
        readonly List<string> log = new List<string>();
        bool open;
        Impersonator impersonator;

        // A host that ends without disposing its session still stops the library's worker first.
        static Session()
        {
            AppDomain.CurrentDomain.ProcessExit += (sender, e) =>
            {
                Session running = active;
                if (running != null) running.Dispose();
            };
        }

        public string IniPath { get; private set; }
        public Definitions Definitions { get; private set; }
        public bool IsOpen { get { return open; } }

        public Session(string iniPath = null)
        {
            IniPath = iniPath;
            lock (StateLock)
            {
                if (active != null)
                {
                    throw new CuifException("a session is already open (" + (active.IniPath ?? DefaultDefinitionFile) +
                                            "); the library runs one at a time per process");
                }
                string path = iniPath ?? DefaultDefinitionFile;
                bool first = processDefinitions == null;
                Definitions defs;
                int result;
                try
                {
                    // The library's own reading of the file (no link, the process's definitions untouched): what
                    // the coming cuif_init reads, and why its load fails if it does.
                    defs = first ? new Definitions(path) : processDefinitions;
                    result = Native.cuif_init(iniPath);
                }
                catch (DllNotFoundException e)
                {
                    throw new CuifException("cannot load the cuif library (" + e.Message + "): put cuif.dll beside the program or on PATH " +
                                            "(Windows), or libcuif.so on the library path (Linux: LD_LIBRARY_PATH, or install it)");
                }
                if (first) processDefinitions = defs;
                Definitions = defs;
                if (result != 1)
                {
                    DrainLog();
                    Native.cuif_exit();  // takes down whatever the failed start left (a link without a worker)
                    throw new CuifException(Failure("cuif_init(\"" + path + "\") returned " + result));
                }
                open = true;
                active = this;
            }
        }

        public void Dispose()
        {
            lock (StateLock)
            {
                if (!open) return;
                open = false;
                impersonator = null;
                active = null;
                Native.cuif_exit();
            }
        }

        void RequireOpen()
        {
            if (!open) throw new CuifException("the session is closed");
        }

        string Failure(string what)
        {
            var parts = new List<string> { what };
            if (Definitions != null && !Definitions.Readable)
            {
                parts.Add(Definitions.Path + " cannot be read (missing, unreadable or not a regular file)");
            }
            else if (Definitions != null && Definitions.Problems.Count > 0)
            {
                var shown = new List<string>(Definitions.Problems);
                parts.Add(Definitions.Path + ": " + string.Join("; ", shown.GetRange(0, Math.Min(10, shown.Count)).ToArray()) +
                          (shown.Count > 10 ? "; ..." : ""));
            }
            if (errorLogExported == false)
            {
                parts.Add("(this library has no error log to read)");
            }
            else if (log.Count > 0)
            {
                parts.Add("error log: " + string.Join(" | ", log.GetRange(Math.Max(0, log.Count - 10), Math.Min(10, log.Count)).ToArray()));
            }
            return string.Join("; ", parts.ToArray());
        }

        // Commands.

        /// <summary>The definition a command name gives (the record of the id cuif_getCmdIdFromString answers).</summary>
        public Command CommandNamed(string name)
        {
            if (name == null) throw new ArgumentNullException("name");
            if (name.IndexOf('\0') >= 0) throw new ArgumentException("a command name cannot hold a NUL character", "name");
            int id = Native.cuif_getCmdIdFromString(name);
            if (id == -1) throw new ArgumentException("no command named \"" + name + "\" in " + Definitions.Path, "name");
            Command c = Command.Loaded(id);
            if (c == null)
            {
                throw new CuifException("the library gives \"" + name + "\" the id " + id + " but tells no command of that id");
            }
            return c;
        }

        /// <summary>
        /// Sends a command by name. Every argument is checked against its declared type before anything reaches
        /// the library: ArgumentException for a wrong type or count, or for a whole text longer than the 60 bytes
        /// of one report; ArgumentOutOfRangeException for a value the type cannot carry (a text holding "#" or a
        /// character outside printable ASCII among them). CuifException when the library refuses it.
        /// </summary>
        public void Send(string name, params object[] args)
        {
            RequireOpen();
            Command c = CommandNamed(name);
            if (args == null) args = new object[] { null };
            if (args.Length != c.ArgTypeNames.Count)
            {
                throw new ArgumentException(c.Signature + " takes " + c.ArgTypeNames.Count + " argument(s), " + args.Length + " given");
            }
            var cells = new IntPtr[4];
            try
            {
                for (int k = 0; k < args.Length; ++k) cells[k] = Arguments.Pack(c, k, args[k]);
                Arguments.CheckText(c, args);
                if (Native.cuif_sendToCU(c.Id, cells[0], cells[1], cells[2], cells[3]) != 1)
                {
                    DrainLog();
                    throw new CuifException(Failure("cuif_sendToCU refused " + name));
                }
            }
            finally
            {
                foreach (IntPtr p in cells)
                {
                    if (p != IntPtr.Zero) Marshal.FreeHGlobal(p);
                }
            }
        }

        /// <summary>The longest raw text: the payload of one report.</summary>
        public const int RawTextMax = 60;

        /// <summary>
        /// Sends a raw text as it is (cuif_sendText), e.g. "BP,120,80#": not a command of the definition file, and
        /// not sent again after a reconnection. ArgumentException, before the library is called, unless it ends in
        /// "#", holds only printable ASCII and fits the 60 bytes of one report; CuifException when the library
        /// refuses it or has no such export.
        /// </summary>
        public void SendText(string text)
        {
            RequireOpen();
            if (text == null) throw new ArgumentNullException("text");
            foreach (char ch in text)
            {
                if (ch < ' ' || ch > '~') throw new ArgumentException("a raw text holds only printable ASCII: \"" + text + "\"");
            }
            if (!text.EndsWith("#", StringComparison.Ordinal)) throw new ArgumentException("a raw text ends in '#': \"" + text + "\"");
            if (text.Length > RawTextMax)
            {
                throw new ArgumentException("a raw text fits one report's " + RawTextMax + " bytes; \"" + text + "\" has " + text.Length);
            }
            byte[] raw = new byte[text.Length + 1];
            Encoding.ASCII.GetBytes(text, 0, text.Length, raw, 0);
            int sent;
            try
            {
                sent = Native.cuif_sendText(raw);
            }
            catch (EntryPointNotFoundException)
            {
                throw new CuifException("this library has no cuif_sendText (it predates raw texts)");
            }
            if (sent != 1)
            {
                DrainLog();
                throw new CuifException(Failure("cuif_sendText refused \"" + text + "\""));
            }
        }

        /// <summary>cuif_flush: forget the remembered settings and send "SMD,7#" first.</summary>
        public void Flush()
        {
            RequireOpen();
            Native.cuif_flush();
        }

        // Events.

        bool Poll(out Event e)
        {
            int value;
            int code = Native.cuif_getEvent(out value);
            if (code == EventCodes.EV_NO_EVENT || code == 0)  // 0: no link
            {
                e = default(Event);
                return false;
            }
            e = new Event(code, Event.NameOf(code, value), value);
            return true;
        }

        /// <summary>The events as they come, oldest first, until timeoutMs from now have passed (negative: until the
        /// session closes); with 0 only those already pending.</summary>
        public IEnumerable<Event> Events(int timeoutMs = 0)
        {
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs < 0 ? 0 : timeoutMs);
            for (;;)
            {
                if (backlog.Count > 0)
                {
                    Event first = backlog.First.Value;
                    backlog.RemoveFirst();
                    yield return first;
                    continue;
                }
                Event e;
                if (open && Poll(out e))
                {
                    yield return e;
                    continue;
                }
                if (!open || (timeoutMs >= 0 && DateTime.UtcNow >= deadline)) yield break;
                Thread.Sleep(PollMs);
            }
        }

        static Func<Event, bool> Matcher(string name)
        {
            if (name == null) throw new ArgumentNullException("name");
            string want = name.ToLowerInvariant();
            if (want.StartsWith("ev_", StringComparison.Ordinal)) want = want.Substring(3);
            bool known = false;
            foreach (EventInfo row in Tables.EventTable) known |= row.Name == want;
            if (!known) throw new ArgumentException("no event named \"" + name + "\"", "name");
            return e => e.Name == want;
        }

        /// <summary>The first event with that name ("link_up"); the others that come before it are kept for Events().
        /// TimeoutException, with the error log, when it has not come within timeoutMs.</summary>
        public Event WaitFor(string name, int timeoutMs = 10000)
        {
            return WaitFor(Matcher(name), name, timeoutMs);
        }

        /// <summary>The first event with that code (1145).</summary>
        public Event WaitFor(int code, int timeoutMs = 10000)
        {
            return WaitFor(e => e.Code == code, code.ToString(CultureInfo.InvariantCulture), timeoutMs);
        }

        Event WaitFor(Func<Event, bool> match, string what, int timeoutMs)
        {
            for (LinkedListNode<Event> n = backlog.First; n != null; n = n.Next)
            {
                if (!match(n.Value)) continue;
                backlog.Remove(n);
                return n.Value;
            }
            RequireOpen();
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            for (;;)
            {
                Event e;
                if (Poll(out e))
                {
                    if (match(e)) return e;
                    if (backlog.Count >= BacklogLimit) backlog.RemoveFirst();
                    backlog.AddLast(e);
                    continue;
                }
                if (DateTime.UtcNow >= deadline)
                {
                    DrainLog();
                    throw new TimeoutException(Failure(string.Format(CultureInfo.InvariantCulture, "no {0} within {1} ms", what, timeoutMs)));
                }
                Thread.Sleep(PollMs);
            }
        }

        // The error log.

        void DrainLog()
        {
            if (errorLogExported == false) return;
            for (int round = 0; round < 10000; ++round)  // a worker that logs without pause cannot keep this loop going
            {
                int n = 0;
                byte[] buffer = null;
                foreach (int size in new[] { 4096, 65536 })  // 0 also means the next line does not fit
                {
                    buffer = new byte[size];
                    try
                    {
                        n = Native.cuif_getErrorLog(buffer, size);
                        errorLogExported = true;
                    }
                    catch (EntryPointNotFoundException)
                    {
                        errorLogExported = false;
                        return;
                    }
                    if (n > 0) break;
                }
                if (n <= 0) return;
                foreach (string line in Encoding.UTF8.GetString(buffer, 0, n).Split('\n'))
                {
                    if (line.Length > 0) log.Add(line);
                }
            }
        }

        /// <summary>The lines the library logged since the last call, oldest first; null when the library has no
        /// error log export.</summary>
        public string[] ErrorLog()
        {
            DrainLog();
            if (errorLogExported == false) return null;
            string[] lines = log.ToArray();
            log.Clear();
            return lines;
        }

        // The older interface.

        internal IntPtr ImpersonatorAddress()
        {
            RequireOpen();
            IntPtr p = Native.GetImpersonator();
            if (p == IntPtr.Zero)
            {
                throw new CuifException("no impersonator: the target \"" + Definitions.TargetName + "\" is neither Korvan nor Pelidor");
            }
            return p;
        }

        /// <summary>The connected model's impersonator (CManikinComImpersonator::get); CuifException when there is none.</summary>
        public Impersonator Impersonator
        {
            get
            {
                ImpersonatorAddress();
                return impersonator ?? (impersonator = new Impersonator(this));
            }
        }
    }

    /// <summary>
    /// The trace of the link kept in the process (cuif_enableTrace, cuif_getTrace): every report both ways, every
    /// event, every logged line and every queued text, one JSON object a line (docs/trace-format.md). The same
    /// trace as the file CUIF_TRACE names; both may be on at once. Process-wide: turned on before a Session starts
    /// it holds that link's header too, and it stays on across sessions.
    /// </summary>
    public static class LinkTrace
    {
        public const int CapacityMin = 8192;
        public const int CapacityMax = 64 << 20;
        /// <summary>Bytes taken per call: more than the longest line the library writes.</summary>
        const int ReadSize = 65536;

        /// <summary>Keeps the trace in a buffer of capacity bytes; lines that find it full are dropped, and a
        /// "dropped" line with their count comes before the next one kept.</summary>
        public static void Enable(int capacity = 1 << 20)
        {
            if (capacity < CapacityMin || capacity > CapacityMax)
            {
                throw new ArgumentOutOfRangeException("capacity", capacity, "a trace capacity is " + CapacityMin + " to " + CapacityMax + " bytes");
            }
            if (Call(() => Native.cuif_enableTrace(capacity)) != 1)
            {
                throw new CuifException("cuif_enableTrace(" + capacity + ") failed: no memory for the buffer");
            }
        }

        /// <summary>Turns the copy off and frees its buffer; lines not read are gone.</summary>
        public static void Disable() { Call(() => Native.cuif_enableTrace(0)); }

        /// <summary>The trace lines (JSON objects, without their line ends) kept since the last call, oldest first.</summary>
        public static string[] Read()
        {
            var lines = new List<string>();
            byte[] buffer = new byte[ReadSize];
            for (int n; (n = Call(() => Native.cuif_getTrace(buffer, ReadSize))) > 0;)
            {
                foreach (string line in Encoding.UTF8.GetString(buffer, 0, n).Split('\n'))
                {
                    if (line.Length > 0) lines.Add(line);
                }
            }
            return lines.ToArray();
        }

        static int Call(Func<int> call)
        {
            try
            {
                return call();
            }
            catch (EntryPointNotFoundException)
            {
                throw new CuifException("this library has no trace (it predates cuif_enableTrace and cuif_getTrace)");
            }
        }
    }

    static class Arguments
    {
        // What the library's formatter writes at most for one value; a longer text it refuses.
        const int StringChars = 55;
        const int DoubleChars = 15;
        // The most a command's whole text, its "#" included, can be: one report's payload.
        const int TextMax = 60;

        static bool IsInteger(object v)
        {
            return v is int || v is short || v is sbyte || v is byte || v is ushort || v is long || v is uint || v is ulong;
        }

        static IntPtr Cell(byte[] bytes)
        {
            IntPtr p = Marshal.AllocHGlobal(Math.Max(bytes.Length, 8));
            Marshal.Copy(bytes, 0, p, bytes.Length);
            return p;
        }

        /// <summary>The value's text as the library writes it (the value already checked by Pack).</summary>
        static string Written(int code, object value)
        {
            switch (code)
            {
                case Command.ArgInt: return Convert.ToInt32(value, CultureInfo.InvariantCulture).ToString(CultureInfo.InvariantCulture);
                case Command.ArgDouble: return Convert.ToDouble(value, CultureInfo.InvariantCulture).ToString("F2", CultureInfo.InvariantCulture);
                case Command.ArgBool: return value is bool ? ((bool)value ? "1" : "0") : Convert.ToInt32(value, CultureInfo.InvariantCulture).ToString(CultureInfo.InvariantCulture);
                default: return (string)value;
            }
        }

        /// <summary>
        /// The text the library makes of these checked values, "#" included: one pass over the template, each value
        /// where the first occurrence of its placeholder stands in the template (a value is never read as a template).
        /// </summary>
        internal static string Text(Command c, object[] args)
        {
            string fmt = c.Format;
            var at = new Dictionary<int, string>();
            for (int k = 0; k < args.Length && k < 4; ++k)
            {
                int p = fmt.IndexOf("<arg" + k + ">", StringComparison.Ordinal);
                if (p >= 0) at[p] = Written(c.ArgType(k), args[k]);
            }
            var text = new StringBuilder();
            for (int i = 0; i < fmt.Length;)
            {
                string value;
                if (at.TryGetValue(i, out value))
                {
                    text.Append(value);
                    i += 6;
                }
                else
                {
                    text.Append(fmt[i++]);
                }
            }
            return text.Append('#').ToString();
        }

        /// <summary>ArgumentException when the whole text would not fit one report (the library would refuse it).</summary>
        internal static void CheckText(Command c, object[] args)
        {
            string text = Text(c, args);
            if (text.Length > TextMax)
            {
                throw new ArgumentException("the text of " + c.Name + " (id " + c.Id + ") would be " + text.Length +
                                            " bytes; a report carries " + TextMax + ": \"" + text + "\"");
            }
        }

        /// <summary>Unmanaged memory holding argument k of c as the library reads it (free with FreeHGlobal).</summary>
        internal static IntPtr Pack(Command c, int k, object value)
        {
            string where = c.Name + " argument " + k + " (" + c.ArgTypeNames[k] + ")";
            string type = value == null ? "null" : value.GetType().Name;
            switch (c.ArgType(k))
            {
                case Command.ArgInt:
                {
                    if (!IsInteger(value)) throw new ArgumentException(where + " takes an int, not " + type);
                    decimal v = Convert.ToDecimal(value, CultureInfo.InvariantCulture);
                    if (v < int.MinValue || v > int.MaxValue) throw new ArgumentOutOfRangeException(where, v, "a signed 32-bit value");
                    return Cell(BitConverter.GetBytes((int)v));
                }
                case Command.ArgDouble:
                {
                    if (!(IsInteger(value) || value is double || value is float)) throw new ArgumentException(where + " takes a double, not " + type);
                    double v = Convert.ToDouble(value, CultureInfo.InvariantCulture);
                    if (double.IsNaN(v) || double.IsInfinity(v)) throw new ArgumentOutOfRangeException(where, v, "a finite number");
                    string written = v.ToString("F2", CultureInfo.InvariantCulture);
                    if (written.Length > DoubleChars)
                    {
                        throw new ArgumentOutOfRangeException(where, v, "written as " + written.Length + " characters, more than the library's " + DoubleChars);
                    }
                    return Cell(BitConverter.GetBytes(v));
                }
                case Command.ArgCharString:
                {
                    var s = value as string;
                    if (s == null) throw new ArgumentException(where + " takes a string, not " + type);
                    for (int i = 0; i < s.Length; ++i)
                    {
                        char ch = s[i];
                        if (ch == '\0') throw new ArgumentOutOfRangeException(where, s, "a NUL character cannot be sent");
                        if (ch > 127) throw new ArgumentOutOfRangeException(where, s, "ASCII text only (the CU's protocol is ASCII)");
                        // The library refuses these too: a "#" would end the command there.
                        if (ch == '#') throw new ArgumentOutOfRangeException(where, s, "holds '#', which would end the command");
                        if (ch < 0x20 || ch > 0x7E)
                        {
                            throw new ArgumentOutOfRangeException(where, s, string.Format(CultureInfo.InvariantCulture,
                                "holds a character 0x{0:X2} (at {1}) outside printable ASCII", (int)ch, i));
                        }
                    }
                    if (s.Length > StringChars) throw new ArgumentOutOfRangeException(where, s, "at most " + StringChars + " characters");
                    var bytes = new byte[s.Length + 1];
                    Encoding.ASCII.GetBytes(s, 0, s.Length, bytes, 0);
                    return Cell(bytes);
                }
                case Command.ArgBool:
                {
                    if (value is bool) return Cell(new[] { (byte)((bool)value ? 1 : 0) });
                    if (!IsInteger(value)) throw new ArgumentException(where + " takes a bool, not " + type);
                    decimal v = Convert.ToDecimal(value, CultureInfo.InvariantCulture);
                    if (v != 0 && v != 1) throw new ArgumentOutOfRangeException(where, v, "true, false, 1 or 0");
                    return Cell(new[] { (byte)v });
                }
                default:
                    throw new ArgumentException(where + ": the definition file gives a type the library does not know, so it never " +
                                                "writes this argument; fix " + c.Key("arg" + k + "_type"));
            }
        }
    }

    /// <summary>What a method of the older interface gave: its result (0 S_OK, 1 S_FALSE), the completion flag when it has
    /// one, and the other out-parameters in order.</summary>
    public struct MethodResult
    {
        public readonly int Result;
        public readonly bool HasFlag;
        public readonly short Flag;
        public readonly int[] Values;

        public MethodResult(int result, bool hasFlag, short flag, int[] values)
        {
            Result = result;
            HasFlag = hasFlag;
            Flag = flag;
            Values = values;
        }

        public override string ToString()
        {
            var parts = new List<string> { Result.ToString(CultureInfo.InvariantCulture) };
            foreach (int v in Values) parts.Add(v.ToString(CultureInfo.InvariantCulture));
            if (HasFlag) parts.Add(Flag.ToString(CultureInfo.InvariantCulture));
            return "(" + string.Join(", ", parts.ToArray()) + ")";
        }
    }

    /// <summary>
    /// The connected model's CManikinComImpersonator, its methods called through the object's virtual table by
    /// the slot table. Invoke("SetBP", 130, 85) returns the result and the flag; GetTypeName() reads getType's
    /// string (and frees it). The object is looked up on every call, so a call after the session closed is
    /// refused instead of reaching a destroyed object.
    /// </summary>
    public sealed class Impersonator
    {
        // Every supported parameter is an integer or a pointer; each takes one full argument slot on the stack
        // (x86) or one register or stack slot (x64), so one pointer-sized delegate per arity calls them all.
        // 32-bit Windows calls members with thiscall (this in ECX); elsewhere this is the first plain argument.
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall0(IntPtr self);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall1(IntPtr self, IntPtr a);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall2(IntPtr self, IntPtr a, IntPtr b);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall3(IntPtr self, IntPtr a, IntPtr b, IntPtr c);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall4(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall5(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall6(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e, IntPtr f);
        [UnmanagedFunctionPointer(CallingConvention.ThisCall)] delegate int ThisCall7(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e, IntPtr f, IntPtr g);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain0(IntPtr self);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain1(IntPtr self, IntPtr a);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain2(IntPtr self, IntPtr a, IntPtr b);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain3(IntPtr self, IntPtr a, IntPtr b, IntPtr c);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain4(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain5(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain6(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e, IntPtr f);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int Plain7(IntPtr self, IntPtr a, IntPtr b, IntPtr c, IntPtr d, IntPtr e, IntPtr f, IntPtr g);

        static readonly bool UseThisCall = Native.IsWindows && IntPtr.Size == 4;
        static readonly Type[] ThisCallTypes =
            { typeof(ThisCall0), typeof(ThisCall1), typeof(ThisCall2), typeof(ThisCall3), typeof(ThisCall4), typeof(ThisCall5), typeof(ThisCall6), typeof(ThisCall7) };
        static readonly Type[] PlainTypes =
            { typeof(Plain0), typeof(Plain1), typeof(Plain2), typeof(Plain3), typeof(Plain4), typeof(Plain5), typeof(Plain6), typeof(Plain7) };
        static readonly Dictionary<string, SlotInfo> Slots = BuildSlots();

        readonly Session session;

        internal Impersonator(Session session) { this.session = session; }

        static Dictionary<string, SlotInfo> BuildSlots()
        {
            var d = new Dictionary<string, SlotInfo>(StringComparer.Ordinal);
            foreach (SlotInfo s in Tables.SlotTable) d[s.Name] = s;
            return d;
        }

        /// <summary>The slot of a method by name; ArgumentException for a name the interface lacks.</summary>
        public static SlotInfo Slot(string method)
        {
            SlotInfo s;
            if (method == null || !Slots.TryGetValue(method, out s)) throw new ArgumentException("the older interface has no method \"" + method + "\"", "method");
            return s;
        }

        static IntPtr InValue(SlotInfo s, int k, ParamKind kind, object value)
        {
            string where = s.Name + "(" + s.Declaration + ") argument " + k;
            long v;
            if (kind == ParamKind.I16 && value is bool)
            {
                v = (bool)value ? -1 : 0;  // a VARIANT_BOOL switch: VARIANT_TRUE is -1
            }
            else if (value is int || value is short || value is sbyte || value is byte || value is ushort || value is long || value is uint)
            {
                v = Convert.ToInt64(value, CultureInfo.InvariantCulture);
            }
            else
            {
                throw new ArgumentException(where + " takes an integer, not " + (value == null ? "null" : value.GetType().Name));
            }
            long lo = kind == ParamKind.I32 ? int.MinValue : kind == ParamKind.I16 ? short.MinValue : 0;
            long hi = kind == ParamKind.I32 ? int.MaxValue : kind == ParamKind.I16 ? short.MaxValue : byte.MaxValue;
            if (v < lo || v > hi) throw new ArgumentOutOfRangeException(where, v, "must be " + lo + " to " + hi);
            return new IntPtr(v);
        }

        /// <summary>Calls a method by name with its in-parameters; the out-parameters come back in the result.</summary>
        public MethodResult Invoke(string method, params object[] args)
        {
            SlotInfo s = Slot(method);
            if (args == null) args = new object[] { null };
            int inputs = 0;
            foreach (ParamKind k in s.Kinds)
            {
                if (k == ParamKind.Unsupported || k == ParamKind.OutBstr)
                {
                    throw new NotSupportedException(s.Name + "(" + s.Declaration + ") takes a parameter the binding cannot pass" +
                                                    (k == ParamKind.OutBstr ? "; read its string with InvokeString" : ""));
                }
                if (k == ParamKind.I32 || k == ParamKind.I16 || k == ParamKind.U8) ++inputs;
            }
            if (args.Length != inputs) throw new ArgumentException(s.Name + "(" + s.Declaration + ") takes " + inputs + " argument(s), " + args.Length + " given");
            var values = new IntPtr[s.Kinds.Length];
            var outs = new List<int>();
            int next = 0;
            for (int k = 0; k < s.Kinds.Length; ++k)
            {
                ParamKind kind = s.Kinds[k];
                if (kind == ParamKind.I32 || kind == ParamKind.I16 || kind == ParamKind.U8) values[k] = InValue(s, next, kind, args[next++]);
            }
            try
            {
                for (int k = 0; k < s.Kinds.Length; ++k)
                {
                    if (s.Kinds[k] != ParamKind.OutI16 && s.Kinds[k] != ParamKind.OutI32) continue;
                    values[k] = Marshal.AllocHGlobal(8);
                    Marshal.WriteInt64(values[k], 0);
                    outs.Add(k);
                }
                int result = Call(s, values);
                bool hasFlag = false;
                short flag = 0;
                var rest = new List<int>();
                foreach (int k in outs)
                {
                    if (s.Kinds[k] == ParamKind.OutI16 && k == s.Kinds.Length - 1)
                    {
                        hasFlag = true;
                        flag = Marshal.ReadInt16(values[k]);
                    }
                    else
                    {
                        rest.Add(s.Kinds[k] == ParamKind.OutI16 ? Marshal.ReadInt16(values[k]) : Marshal.ReadInt32(values[k]));
                    }
                }
                return new MethodResult(result, hasFlag, flag, rest.ToArray());
            }
            finally
            {
                foreach (int k in outs) Marshal.FreeHGlobal(values[k]);
            }
        }

        /// <summary>Calls a method whose only parameter is a returned string (getType, GetStandard): the string, read
        /// and freed, or null when the method gave none.</summary>
        public string InvokeString(string method)
        {
            SlotInfo s = Slot(method);
            if (s.Kinds.Length != 1 || s.Kinds[0] != ParamKind.OutBstr) throw new NotSupportedException(s.Name + "(" + s.Declaration + ") returns no string");
            IntPtr cell = Marshal.AllocHGlobal(IntPtr.Size);
            try
            {
                Marshal.WriteIntPtr(cell, IntPtr.Zero);
                int result = Call(s, new[] { cell });
                string text = Native.ReadBstr(Marshal.ReadIntPtr(cell));  // read and freed, whatever the result
                return result == 0 ? text : null;
            }
            finally
            {
                Marshal.FreeHGlobal(cell);
            }
        }

        /// <summary>getType: the model's type name.</summary>
        public string GetTypeName() { return InvokeString("getType"); }

        public MethodResult SetBP(int systolic, int diastolic) { return Invoke("SetBP", systolic, diastolic); }

        int Call(SlotInfo s, IntPtr[] args)
        {
            IntPtr self = session.ImpersonatorAddress();
            IntPtr table = Marshal.ReadIntPtr(self);
            IntPtr entry = Marshal.ReadIntPtr(table, s.Slot * IntPtr.Size);
            Type type = (UseThisCall ? ThisCallTypes : PlainTypes)[args.Length];
            Delegate fn = Marshal.GetDelegateForFunctionPointer(entry, type);
            var all = new object[args.Length + 1];
            all[0] = self;
            for (int i = 0; i < args.Length; ++i) all[i + 1] = args[i];
            return (int)fn.DynamicInvoke(all);
        }
    }
}
