// The C# binding end to end, run under Mono by CTest: the real library, the pipe transport and cuif-sim as
// the CU. The definition file is the Korvan example plus commands of every argument type, written with a
// byte-order mark, CRLF line ends, quotes and keys in other letter cases, so that a reading different from
// the library's shows as a wrong id or a wrong text at the CU. Exit status 0 when every case passes.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Cuif;

static class CuifTests
{
    const int WaitMs = 20000;
    static readonly string SourceDir = Environment.GetEnvironmentVariable("CUIF_SOURCE_DIR") ?? ".";
    static readonly string SimPath = Environment.GetEnvironmentVariable("CUIF_SIM") ?? "cuif-sim";

    static readonly string[][] Extra =
    {
        new[] { "TXT", "900", "T,<arg0>", "char_string" },
        new[] { "DBL", "901", "D2,<arg0>", "double" },
        new[] { "FLAG", "902", "F,<arg0>,<arg1>", "bool", "int" },
        new[] { "MIX", "903", "X,<arg0>,<arg1>,<arg2>,<arg3>", "int", "double", "char_string", "bool" },
        new[] { "TWIN", "904", "TW,A" },
        new[] { "TWIN", "905", "TW,B" },
        new[] { "DUP", "900", "DUP" },
        new[] { "PAIR2", "907", "N,<arg0>,<arg1>", "char_string", "char_string" },
        new[] { "QUOTED", "906", "\" Q, <arg0> \"", "int" },
    };

    /// <summary>cuif-sim listening on a socket; every line it prints is kept.</summary>
    sealed class Sim : IDisposable
    {
        readonly Process process;
        readonly List<string> lines = new List<string>();

        public Sim(string socket)
        {
            var info = new ProcessStartInfo(SimPath, "--listen \"" + socket + "\" --model korvan --heartbeat 0")
            {
                UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
            };
            process = Process.Start(info);
            process.OutputDataReceived += (s, e) => { if (e.Data != null) lock (lines) { lines.Add(e.Data); Monitor.PulseAll(lines); } };
            process.BeginOutputReadLine();
            if (WaitLine(l => l.StartsWith("listening on " + socket, StringComparison.Ordinal), 0) < 0) throw new Exception("cuif-sim did not start");
        }

        public int Mark() { lock (lines) return lines.Count; }

        public int WaitLine(Func<string, bool> match, int start, int timeoutMs = WaitMs)
        {
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            lock (lines)
            {
                for (;;)
                {
                    for (int i = start; i < lines.Count; ++i) if (match(lines[i])) return i;
                    int left = (int)(deadline - DateTime.UtcNow).TotalMilliseconds;
                    if (left <= 0) return -1;
                    Monitor.Wait(lines, left);
                }
            }
        }

        public int WaitText(string text, int start) { return WaitLine(l => Regex.IsMatch(l, @"^\s*[0-9.]+  recv " + Regex.Escape(text) + "$"), start); }

        public List<string> Received(int start)
        {
            lock (lines)
            {
                return lines.Skip(start).Select(l => Regex.Match(l, @"^\s*[0-9.]+  recv (.*)$")).Where(m => m.Success).Select(m => m.Groups[1].Value).ToList();
            }
        }

        public void Command(string line)
        {
            process.StandardInput.WriteLine(line);
            process.StandardInput.Flush();
        }

        public void Dispose()
        {
            if (!process.HasExited)
            {
                process.StandardInput.WriteLine("quit");
                process.StandardInput.Flush();
                if (!process.WaitForExit(WaitMs)) process.Kill();  // its own id, never a name
            }
            process.Dispose();
        }
    }

    static string DefinitionText(string socket)
    {
        string text = File.ReadAllText(Path.Combine(SourceDir, "examples", "korvan.ini"));
        text = Regex.Replace(text, "(?m)^vid=.*$", "vid=pipe");
        text = Regex.Replace(text, "(?m)^pid=.*$", "pid=" + socket.Replace("$", "$$"));
        int count = int.Parse(Regex.Match(text, @"(?m)^cmd_cnt=(\d+)").Groups[1].Value);
        text = Regex.Replace(text, @"(?m)^cmd_cnt=\d+", "cmd_cnt=" + (count + Extra.Length));
        var lines = new List<string>(text.TrimEnd('\n').Split('\n'));
        for (int i = 0; i < Extra.Length; ++i)
        {
            string p = "cmd_" + (count + i).ToString("D3");
            bool upper = i == Extra.Length - 1;  // keys compare without regard to case
            Func<string, string> key = k => upper ? k.ToUpperInvariant() : k;
            lines.Add(key(p + "_name") + "=" + Extra[i][0]);
            lines.Add(key(p + "_id") + "=" + Extra[i][1]);
            lines.Add(key(p + "_fmt") + "=" + Extra[i][2]);
            for (int k = 3; k < Extra[i].Length; ++k) lines.Add(key(p + "_arg" + (k - 3) + "_type") + "=" + Extra[i][k]);
        }
        return "\ufeff" + string.Join("\r\n", lines.ToArray()) + "\r\n";
    }

    static Sim sim;
    static string ini;
    static Session session;
    static int mark;
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) throw new Exception("check failed: " + what);
    }

    static void Equal<T>(T want, T got, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(want, got)) throw new Exception(what + ": expected " + want + ", got " + got);
    }

    static void Throws<E>(Action call, string what) where E : Exception
    {
        try
        {
            call();
        }
        catch (Exception e)
        {
            if (e.GetType() == typeof(E)) return;
            throw new Exception(what + ": expected " + typeof(E).Name + ", got " + e.GetType().Name + ": " + e.Message);
        }
        throw new Exception(what + ": expected " + typeof(E).Name + ", nothing thrown");
    }

    /// <summary>Sends a last command; what the CU received from start up to it.</summary>
    static List<string> Fence(int start)
    {
        session.Send("CFCAL");
        Check(sim.WaitText("CFCAL#", start) >= 0, "the fence reached the CU");
        List<string> got = sim.Received(start).Where(t => t != "VER?#").ToList();
        got.RemoveAt(got.Count - 1);
        return got;
    }

    static void Open()
    {
        int start = sim.Mark();
        session = new Session(ini);
        Equal(new Event(1145, "link_up", 0), session.WaitFor("link_up", WaitMs), "the link came up");
        int at = sim.WaitText("SMD,7#", start);  // the link's greeting; everything after it is the test's
        Check(at >= 0, "the greeting reached the CU");
        mark = at + 1;
    }

    static void CommandsByNameReachTheCuAsTheirTexts()
    {
        var cases = new[]
        {
            Tuple.Create(new object[] { "BPSET", 120, 80 }, "BP,120,80#"),
            Tuple.Create(new object[] { "TXT", "two words" }, "T,two words#"),
            Tuple.Create(new object[] { "DBL", 2.5 }, "D2,2.50#"),
            Tuple.Create(new object[] { "DBL", 7 }, "D2,7.00#"),
            Tuple.Create(new object[] { "FLAG", true, -3 }, "F,1,-3#"),
            Tuple.Create(new object[] { "FLAG", 0, int.MaxValue }, "F,0,2147483647#"),
            Tuple.Create(new object[] { "MIX", int.MinValue, -0.125, "", false }, "X,-2147483648,-0.12,,0#"),
            Tuple.Create(new object[] { "TWIN" }, "TW,B#"),  // a name carried by two ids gives the largest
            Tuple.Create(new object[] { "QUOTED", 5 }, " Q, 5 #"),  // the quotes keep the spaces
            Tuple.Create(new object[] { "PAIR2", "<arg1>", "Q" }, "N,<arg1>,Q#"),  // sent as written, never read as a placeholder
            Tuple.Create(new object[] { "PAIR2", new string('a', 55), "b" }, "N," + new string('a', 55) + ",b#"),  // 60 bytes
            Tuple.Create(new object[] { "TXT", " !~<>" }, "T, !~<>#"),
        };
        foreach (var c in cases) session.Send((string)c.Item1[0], c.Item1.Skip(1).ToArray());
        Equal(string.Join("|", cases.Select(c => c.Item2).ToArray()), string.Join("|", Fence(mark).ToArray()), "texts at the CU");
    }

    static void NamesResolveAsTheLibraryResolvesThem()
    {
        Definitions d = session.Definitions;
        Check(d.Records.Count > 15, "the file's commands were read");
        foreach (Command c in d.Records.Where(r => r.Kept))
        {
            Equal(d.CommandByName(c.Name).Id, session.CommandNamed(c.Name).Id, c.Name);
        }
        Equal(905, session.CommandNamed("TWIN").Id, "TWIN");
        Throws<ArgumentException>(() => session.CommandNamed("DUP"), "DUP lost its id to TXT");
        Equal("int,double,char_string,bool", string.Join(",", session.CommandNamed("MIX").ArgTypeNames.ToArray()), "MIX types");
    }

    static void CuMessagesBecomeNamedEvents()
    {
        sim.Command("send C,120");
        Equal(new Event(1100, "pressure", 120), session.WaitFor("pressure", WaitMs), "C,120");
        sim.Command("send Q");
        Equal(new Event(1143, "q", 0), session.WaitFor(1143, WaitMs), "Q");
    }

    static void WaitForKeepsTheEventsItPassesOver()
    {
        sim.Command("send Q");
        sim.Command("send C,99");
        Equal(99, session.WaitFor("pressure", WaitMs).Value, "C,99");
        var pending = session.Events(0).Where(e => e.Name != "contact" && e.Name != "heartbeat" && e.Name != "version_end").ToList();
        Equal("q", pending.Count == 1 ? pending[0].Name : pending.Count + " events", "the event passed over");
        try
        {
            session.WaitFor("cu_error", 50);
            throw new Exception("no timeout");
        }
        catch (TimeoutException e)
        {
            Check(e.Message.StartsWith("no cu_error within 50 ms", StringComparison.Ordinal), e.Message);
        }
        Throws<ArgumentException>(() => session.WaitFor("no_such_event", 0), "unknown event name");
    }

    static void ImpersonatorCallsReturnResultAndFlagAndSendTheirTexts()
    {
        Impersonator m = session.Impersonator;
        Equal("(0, -1)", m.SetBP(130, 85).ToString(), "SetBP");
        Equal("(0, -1)", m.Invoke("SoundVolume", 5, 2).ToString(), "SoundVolume");
        Equal("(1, 0)", m.Invoke("SoundVolume", 11, 2).ToString(), "SoundVolume out of range");
        Equal("(1, 0)", m.Invoke("ChangeAirwayComplex", 99, 1).ToString(), "an unknown feature");
        MethodResult r = m.Invoke("ContinueTimeStamp");
        Equal("1 False", r.Result + " " + r.HasFlag, "ContinueTimeStamp has no flag");
        Equal("(0, 1)", m.Invoke("getNumberOfManikins").ToString(), "getNumberOfManikins");
        Equal("KORVE", m.GetTypeName(), "getType");
        Equal("BP,130,85#|V,2,5#", string.Join("|", Fence(mark).ToArray()), "texts at the CU");
    }

    static void WrongArgumentsAreRefusedBeforeTheLibraryIsCalled()
    {
        var wrongType = new[]
        {
            new object[] { "BPSET", 120 }, new object[] { "BPSET", 120, 80, 1 }, new object[] { "BPSET", "120", 80 },
            new object[] { "BPSET", 120.0, 80 }, new object[] { "BPSET", true, 80 }, new object[] { "DBL", "2.5" },
            new object[] { "TXT", 5 }, new object[] { "FLAG", "yes", 1 }, new object[] { "NOSUCH" }, new object[] { "bpset", 120, 80 },
        };
        foreach (object[] c in wrongType) Throws<ArgumentException>(() => session.Send((string)c[0], c.Skip(1).ToArray()), string.Join(" ", c));
        var outOfRange = new[]
        {
            new object[] { "BPSET", 1L << 31, 80 }, new object[] { "BPSET", 120, -(1L << 31) - 1 }, new object[] { "DBL", double.NaN },
            new object[] { "DBL", 1e13 }, new object[] { "TXT", new string('x', 56) }, new object[] { "TXT", "nul\0inside" },
            new object[] { "TXT", "caf\u00e9" }, new object[] { "FLAG", 2, 1 },
            new object[] { "TXT", "2#BP,300,200" }, new object[] { "TXT", "bell\a" }, new object[] { "TXT", "tab\there" },
            new object[] { "TXT", "line\n" }, new object[] { "TXT", "\u007f" },
        };
        foreach (object[] c in outOfRange) Throws<ArgumentOutOfRangeException>(() => session.Send((string)c[0], c.Skip(1).ToArray()), string.Join(" ", c));
        // Each value fits, the whole text does not: more than the 60 bytes of one report.
        Throws<ArgumentException>(() => session.Send("PAIR2", new string('a', 55), "bb"), "61 bytes");
        Throws<ArgumentException>(() => session.Send("PAIR2", new string('a', 55), new string('b', 55)), "114 bytes");
        var messages = new[]
        {
            Tuple.Create(new object[] { "TXT", "2#BP,300,200" }, "holds '#', which would end the command"),
            Tuple.Create(new object[] { "TXT", "ok\a" }, "holds a character 0x07 (at 2) outside printable ASCII"),
            Tuple.Create(new object[] { "PAIR2", new string('a', 55), new string('b', 55) }, "the text of PAIR2 (id 907) would be 114 bytes; a report carries 60"),
        };
        foreach (var refusal in messages)
        {
            try
            {
                session.Send((string)refusal.Item1[0], refusal.Item1.Skip(1).ToArray());
                throw new Exception("not refused: " + refusal.Item2);
            }
            catch (ArgumentException e)
            {
                Check(e.Message.Contains(refusal.Item2), "'" + refusal.Item2 + "' in: " + e.Message);
            }
        }
        Impersonator m = session.Impersonator;
        Throws<ArgumentException>(() => m.Invoke("SetBP", "130", 85), "SetBP text");
        Throws<ArgumentException>(() => m.Invoke("SetBP", 130), "SetBP count");
        Throws<ArgumentOutOfRangeException>(() => m.Invoke("SetBP", 1L << 31, 85), "SetBP range");
        Throws<ArgumentOutOfRangeException>(() => m.Invoke("ECGRunning", 256, 1, 1), "unsigned char range");
        Throws<ArgumentOutOfRangeException>(() => m.Invoke("PulseAuscultationGap", 1 << 15), "short range");
        Throws<NotSupportedException>(() => m.Invoke("LogEvent", 1), "VARIANT");
        Throws<ArgumentException>(() => m.Invoke("NoSuchMethod"), "unknown method");
        Equal("", string.Join("|", Fence(mark).ToArray()), "nothing reached the CU");
    }

    static void OneSessionAtATimeAndNothingAfterClose()
    {
        Throws<CuifException>(() => new Session(ini), "a second session");
        session.Send("BPSET", 110, 70);
        Equal("BP,110,70#", string.Join("|", Fence(mark).ToArray()), "the first session still sends");
        Impersonator m = session.Impersonator;
        session.Dispose();
        Throws<CuifException>(() => session.Send("BPSET", 110, 70), "send after close");
        Throws<CuifException>(() => m.SetBP(110, 70), "no stale object is called");
        Throws<CuifException>(() => { var unused = session.Impersonator; }, "impersonator after close");
        var watch = Stopwatch.StartNew();
        session.Events(5000).ToList();
        Equal(0, session.Events(5000).Count(), "no events after close");
        Check(watch.ElapsedMilliseconds < 5000, "events after close do not wait");
    }

    static void GeneratedTablesHoldWhatTheBindingReliesOn()
    {
        SlotInfo[] slots = SlotInfo.All;
        Equal(158, slots.Length, "slots");
        for (int i = 0; i < slots.Length; ++i) Equal(i, slots[i].Slot, slots[i].Name);
        SlotInfo bp = Impersonator.Slot("SetBP");
        Equal("60 int systolic, int diastolic, short* done", bp.Slot + " " + bp.Declaration, "SetBP");
        Equal(13, Impersonator.Slot("getType").Slot, "getType");
        Equal(112, Impersonator.Slot("ChestDrainInstalled").Slot, "ChestDrainInstalled");
        EventInfo[] events = EventInfo.All;
        Equal(events.Length, events.Select(e => e.Name).Distinct().Count(), "event names are unique");
        Equal(EventCodes.EV_LINK_UP, EventCodes.EV_INFO, "EV_INFO");
        Equal("info", Event.NameOf(1145, 0x01020304), "1145 with a value");
    }

    static void RawTextsReachTheCuAndBadOnesAreRefusedFirst()
    {
        session.SendText("BP,120,80#VER?#");
        session.SendText("Q,1#");
        Equal("BP,120,80#|Q,1#", string.Join("|", Fence(mark).ToArray()), "texts at the CU");
        foreach (string bad in new[] { "BP,120,80", "", "B\tP#", "caf\u00e9#", new string('A', 60) + "#" })
        {
            Throws<ArgumentException>(() => session.SendText(bad), "raw text \"" + bad + "\"");
        }
    }

    static void TraceInTheProcessHoldsWhatCrossedTheLink()
    {
        LinkTrace.Enable();
        try
        {
            LinkTrace.Read();  // what came before
            session.SendText("Q,2#");
            Check(sim.WaitText("Q,2#", mark) >= 0, "the raw text reached the CU");
            var lines = new List<string>();
            var deadline = DateTime.UtcNow.AddMilliseconds(WaitMs);
            while (!lines.Any(l => l.Contains("\"kind\":\"out\"") && l.Contains("Q,2#")) && DateTime.UtcNow < deadline)
            {
                lines.AddRange(LinkTrace.Read());
                Thread.Sleep(10);
            }
            Check(lines.Any(l => l.Contains("\"kind\":\"queued\",\"text\":\"Q,2#\"}")), "the queued line: " + string.Join("\n", lines.ToArray()));
            Check(lines.Any(l => l.Contains("\"kind\":\"out\"") && l.Contains("Q,2#")), "the out line");
            Check(lines.All(l => l.StartsWith("{\"t\":", StringComparison.Ordinal)), "every line has its time");
            Throws<ArgumentOutOfRangeException>(() => LinkTrace.Enable(100), "a capacity too small");
        }
        finally
        {
            LinkTrace.Disable();
        }
    }

    static void ErrorLogReadsThroughTheExportWhenThereIsOne()
    {
        string[] log = session.ErrorLog();
        Check(log == null || log.All(l => l.Length > 0), "lines or null");
    }

    /// <summary>In a process of its own (the library reads one file per process): a failed start.</summary>
    static int ChildFailedInit(string path)
    {
        try
        {
            using (new Session(path)) Console.WriteLine("no error");
        }
        catch (CuifException e)
        {
            Console.WriteLine(e.Message);
        }
        return 0;
    }

    static void AFailedInitThrowsWithTheReason()
    {
        string dir = Path.GetDirectoryName(ini);
        string bad = Path.Combine(dir, "bad.ini");
        File.WriteAllText(bad, "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=1\n[COMMANDS]\n" +
                               "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>\ncmd_000_arg0_type=Int\n");
        var cases = new[]
        {
            Tuple.Create(bad, new[] { "cuif_init(\"" + bad + "\") returned 0", "cmd_000_arg0_type: unknown argument type \"Int\"" }),
            Tuple.Create(Path.Combine(dir, "missing.ini"), new[] { "missing.ini cannot be read" }),
        };
        foreach (var c in cases)
        {
            string runtime = Process.GetCurrentProcess().MainModule.FileName;
            string exe = typeof(CuifTests).Assembly.Location;
            bool mono = Path.GetFileNameWithoutExtension(runtime).StartsWith("mono", StringComparison.Ordinal);
            var info = new ProcessStartInfo(mono ? runtime : exe, (mono ? "\"" + exe + "\" " : "") + "--failed-init \"" + c.Item1 + "\"")
            {
                UseShellExecute = false, RedirectStandardOutput = true,
            };
            using (Process p = Process.Start(info))
            {
                string output = p.StandardOutput.ReadToEnd();
                p.WaitForExit();
                foreach (string want in c.Item2) Check(output.Contains(want), "'" + want + "' in: " + output);
            }
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--failed-init") return ChildFailedInit(args[1]);
        string dir = Path.Combine(Path.GetTempPath(), "cuif-cs-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(dir);
        try
        {
            string socket = Path.Combine(dir, "cu.sock");
            ini = Path.Combine(dir, "korvan.ini");
            File.WriteAllText(ini, DefinitionText(socket), new UTF8Encoding(false));
            using (sim = new Sim(socket))
            {
                var sessionCases = new Dictionary<string, Action>
                {
                    { "CommandsByNameReachTheCuAsTheirTexts", CommandsByNameReachTheCuAsTheirTexts },
                    { "NamesResolveAsTheLibraryResolvesThem", NamesResolveAsTheLibraryResolvesThem },
                    { "CuMessagesBecomeNamedEvents", CuMessagesBecomeNamedEvents },
                    { "WaitForKeepsTheEventsItPassesOver", WaitForKeepsTheEventsItPassesOver },
                    { "ImpersonatorCallsReturnResultAndFlagAndSendTheirTexts", ImpersonatorCallsReturnResultAndFlagAndSendTheirTexts },
                    { "WrongArgumentsAreRefusedBeforeTheLibraryIsCalled", WrongArgumentsAreRefusedBeforeTheLibraryIsCalled },
                    { "OneSessionAtATimeAndNothingAfterClose", OneSessionAtATimeAndNothingAfterClose },
                    { "ErrorLogReadsThroughTheExportWhenThereIsOne", ErrorLogReadsThroughTheExportWhenThereIsOne },
                    { "RawTextsReachTheCuAndBadOnesAreRefusedFirst", RawTextsReachTheCuAndBadOnesAreRefusedFirst },
                    { "TraceInTheProcessHoldsWhatCrossedTheLink", TraceInTheProcessHoldsWhatCrossedTheLink },
                };
                foreach (var c in sessionCases) Run(c.Key, () =>
                {
                    Open();
                    try { c.Value(); } finally { session.Dispose(); }
                });
                Run("GeneratedTablesHoldWhatTheBindingReliesOn", GeneratedTablesHoldWhatTheBindingReliesOn);
                Run("AFailedInitThrowsWithTheReason", AFailedInitThrowsWithTheReason);
            }
        }
        finally
        {
            Directory.Delete(dir, true);
        }
        Console.WriteLine(failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }

    static void Run(string name, Action test)
    {
        var watch = Stopwatch.StartNew();
        try
        {
            test();
            Console.WriteLine("ok    {0} ({1} ms)", name, watch.ElapsedMilliseconds);
        }
        catch (Exception e)
        {
            ++failures;
            Console.WriteLine("FAIL  {0}: {1}", name, e);
        }
    }
}
