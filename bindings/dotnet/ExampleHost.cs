// A small host on the C# binding: start a session, wait for the link, set a blood pressure through the
// older interface, send a command by name, and print the events of the next two seconds.
//   mcs -out:ExampleHost.exe Cuif.cs ExampleHost.cs && mono ExampleHost.exe ../../examples/demo.ini
using System;
using Cuif;

static class ExampleHost
{
    static int Main(string[] args)
    {
        string ini = args.Length > 0 ? args[0] : "korvan.ini";
        try
        {
            using (var session = new Session(ini))
            {
                Console.WriteLine("link up: {0}", session.WaitFor("link_up", 5000));
                Console.WriteLine("SetBP 120 80: {0}", session.Impersonator.SetBP(120, 80));
                Console.WriteLine("model: {0}", session.Impersonator.GetTypeName());
                session.Send("BPSET", 110, 70);
                foreach (Event e in session.Events(2000)) Console.WriteLine("{0,6} {1,-16} {2}", e.Code, e.Name, e.Value);
            }
            return 0;
        }
        catch (Exception e) when (e is CuifException || e is TimeoutException)
        {
            Console.Error.WriteLine("ExampleHost: " + e.Message);
            return 1;
        }
    }
}
